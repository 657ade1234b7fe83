/*
 * Makes, links and removes network namespaces by running the ip program, and moves threads into
 * them with setns. The constructor records a failure in problem_ instead of throwing, so a test
 * looks at ready() first. created_ decides whether enter and join may act and whether the
 * destructor has anything to remove. With CLONE_NEWNET, setns moves just the calling thread.
 */
#include "support/NetworkNamespace.h"

#include "common/SocketHandle.h"
#include "support/RunQuietly.h"

#include <atomic>
#include <sstream>
#include <tuple>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

namespace tarrowin::test {

namespace {

int RunIp(const std::vector<std::string>& args) {
    return RunQuietly("ip", args);
}

SocketHandle OpenNamespace(const std::string& name) {
    return SocketHandle(::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC));
}

} // namespace

NetworkNamespace::NetworkNamespace(Loopback loopback) {
    // The process id keeps test processes that run at once apart, the counter the namespaces of
    // one process: process 4711 names its first one tarrowin-test-4711-1.
    static std::atomic<int> count{0};
    name_ = "tarrowin-test-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
    if (::geteuid() != 0) {
        problem_ = "a network namespace of the test's own needs root";
        return;
    }
    created_ = RunIp({"netns", "add", name_}) == 0;
    // When only bringing up lo fails, created_ stays true, so the destructor still deletes the
    // namespace.
    if (!created_)
        problem_ = "could not make a network namespace with ip netns";
    else if (loopback == Loopback::Up && RunIp({"-n", name_, "link", "set", "lo", "up"}) != 0)
        problem_ = "could not bring up lo in the network namespace";
}

NetworkNamespace::~NetworkNamespace() {
    if (!created_)
        return;
    // What the test started in it (a daemon, a door's listener) ends with it.
    std::istringstream lines(RunProgram("ip", {"netns", "pids", name_}).out);
    // Running processes would keep the namespace alive after its name is deleted, so they are
    // killed first. Empty output ends the loop at once.
    for (int pid = 0; lines >> pid;) {
        if (pid > 0)
            ::kill(pid, SIGKILL);
    }
    RunIp({"netns", "del", name_});
}

bool NetworkNamespace::enter(const std::function<void()>& fn) const {
    return created_ && InNetworkNamespace(name_, fn);
}

bool NetworkNamespace::join() const {
    const SocketHandle target = OpenNamespace(name_);
    return created_ && target.isOpen() && ::setns(target.fd(), CLONE_NEWNET) == 0;
}

bool LinkNamespaces(const NetworkNamespace& a, const std::string& aAddress, const NetworkNamespace& b,
                    const std::string& bAddress) {
    // Made inside the namespaces, the names need to be unique there only.
    static std::atomic<int> count{0};
    // The first call makes veth1a and veth1b.
    const std::string end = "veth" + std::to_string(++count);
    const std::string aEnd = end + "a";
    const std::string bEnd = end + "b";
    if (RunIp({"link", "add", aEnd, "netns", a.name(), "type", "veth", "peer", "name", bEnd, "netns", b.name()}) != 0)
        return false;
    for (const auto& [ns, dev, address] : {std::tuple{&a, aEnd, aAddress}, std::tuple{&b, bEnd, bAddress}}) {
        if (RunIp({"-n", ns->name(), "addr", "add", address, "dev", dev}) != 0 ||
            RunIp({"-n", ns->name(), "link", "set", dev, "up"}) != 0)
            return false;
    }
    return true;
}

bool InNetworkNamespace(const std::string& name, const std::function<void()>& fn) {
    // Opened before the switch, as it is the way back. thread-self, because threads of one process
    // can be in different namespaces.
    const SocketHandle own(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
    const SocketHandle target = OpenNamespace(name);
    if (!own.isOpen() || !target.isOpen() || ::setns(target.fd(), CLONE_NEWNET) != 0)
        return false;
    fn();
    return ::setns(own.fd(), CLONE_NEWNET) == 0;
}

} // namespace tarrowin::test
