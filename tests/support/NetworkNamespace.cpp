#include "support/NetworkNamespace.h"

#include "common/SocketHandle.h"
#include "support/RunQuietly.h"

#include <QCoreApplication>
#include <QProcess>

#include <atomic>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

namespace tarrowin::test {

namespace {

int RunIp(const QStringList& args) {
    return RunQuietly(QStringLiteral("ip"), args);
}

SocketHandle OpenNamespace(const QString& name) {
    return SocketHandle(::open(("/run/netns/" + name).toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC));
}

} // namespace

NetworkNamespace::NetworkNamespace(Loopback loopback) {
    static std::atomic<int> count{0};
    name_ = QStringLiteral("tarrowin-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(++count);
    if (::geteuid() != 0) {
        problem_ = QStringLiteral("a network namespace of the test's own needs root");
        return;
    }
    created_ = RunIp({"netns", "add", name_}) == 0;
    if (!created_)
        problem_ = QStringLiteral("could not make a network namespace with ip netns");
    else if (loopback == Loopback::Up && RunIp({"-n", name_, "link", "set", "lo", "up"}) != 0)
        problem_ = QStringLiteral("could not bring up lo in the network namespace");
}

NetworkNamespace::~NetworkNamespace() {
    if (!created_)
        return;
    // What the test started in it (a daemon, a door's listener) ends with it.
    QProcess pids;
    pids.start(QStringLiteral("ip"), {"netns", "pids", name_});
    pids.waitForFinished();
    for (const QByteArray& pid : pids.readAllStandardOutput().split('\n')) {
        if (pid.toInt() > 0)
            ::kill(pid.toInt(), SIGKILL);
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

bool InNetworkNamespace(const QString& name, const std::function<void()>& fn) {
    const SocketHandle own(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
    const SocketHandle target = OpenNamespace(name);
    if (!own.isOpen() || !target.isOpen() || ::setns(target.fd(), CLONE_NEWNET) != 0)
        return false;
    fn();
    return ::setns(own.fd(), CLONE_NEWNET) == 0;
}

} // namespace tarrowin::test
