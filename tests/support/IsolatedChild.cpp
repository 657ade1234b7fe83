/*
 * Runs a test body in a forked child with its own network namespace and brings its text back
 * through a pipe. Namespace and pipe are made before the fork; the child joins the namespace,
 * applies the settings, runs prepare, gives up CAP_NET_RAW if asked and then runs body. The test
 * process itself thus keeps its network and its capabilities. The parent reads until the pipe ends
 * or the time is up, then reaps the child. Failures come back as text as well, with "SKIP:" where
 * the surroundings do not allow the test.
 */
#include "support/IsolatedChild.h"

#include "support/NetworkNamespace.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>

namespace tarrowin::test {

namespace {

// The file is opened without O_CREAT, so a setting the kernel lacks gives false. The value goes
// out in a single write, and a short write counts as failure.
bool WriteFile(const char* path, const char* text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const auto size = static_cast<ssize_t>(std::strlen(text));
    const bool ok = ::write(fd, text, size) == size;
    ::close(fd);
    return ok;
}

// The current sets are read first, so that the other capabilities stay as they are. Version 3 of
// the interface splits them over two 32-bit words; CAP_NET_RAW is number 13, so it is bit 13 of
// word 0.
bool DropNetRaw() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    const std::uint32_t bit = 1u << (CAP_NET_RAW % 32);
    auto& word = data[CAP_NET_RAW / 32];
    // The permitted set has to lose the bit too, or the process could raise the capability again.
    // The bounding set is cut below so that a program started later as root does not regain it.
    word.effective &= ~bit;
    word.permitted &= ~bit;
    word.inheritable &= ~bit;
    ::prctl(PR_CAPBSET_DROP, CAP_NET_RAW, 0, 0, 0);
    return ::syscall(SYS_capset, &header, data) == 0;
}

// The setup step that failed, or nullptr.
const char* SetUp(const NetworkNamespace& network, const ChildSetup& setup) {
    // Joining comes first because /proc/sys/net shows the settings of the caller's own network
    // namespace; written earlier, the values would change the machine's.
    if (!network.join())
        return "SKIP: cannot enter the network namespace";
    if (setup.pingGroupRange && !WriteFile("/proc/sys/net/ipv4/ping_group_range", setup.pingGroupRange))
        return "SKIP: cannot set net.ipv4.ping_group_range";
    if (setup.ignoreEchoes && !WriteFile("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1"))
        return "SKIP: cannot set net.ipv4.icmp_echo_ignore_all";
    return nullptr;
}

// A pipe may take just part of a long report, so writing goes on from done. An interrupted write
// is tried again; any other error ends it quietly.
void WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0 && errno != EINTR)
            return;
        if (n > 0)
            done += static_cast<std::size_t>(n);
    }
}

} // namespace

std::string RunInChild(const ChildSetup& setup, const std::function<void()>& prepare,
                       const std::function<std::string()>& body) {
    if (::geteuid() != 0)
        return "SKIP: needs root (network namespaces, raw sockets)";
    const NetworkNamespace network;
    if (!network.ready())
        return "SKIP: " + network.problem();
    int fds[2];
    // With O_CLOEXEC, programs started by body do not inherit the write end, which would keep the
    // parent waiting for the end of the report.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return "pipe failed";
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return "fork failed";
    }
    if (pid == 0) {
        ::close(fds[0]);
        std::string report;
        // A std::exception is turned into report text here; let out, it would carry the child on
        // into its copy of the test runner.
        try {
            const char* problem = SetUp(network, setup);
            if (problem) {
                report = problem;
            } else {
                // prepare runs while CAP_NET_RAW is still held, so a raw socket it opens remains
                // usable in body after the drop.
                if (prepare)
                    prepare();
                if (setup.dropNetRaw && !DropNetRaw())
                    report = "SKIP: cannot drop CAP_NET_RAW";
                else
                    report = body();
            }
        } catch (const std::exception& e) {
            report = std::string("exception: ") + e.what();
        }
        // The child then leaves through _exit, which skips exit handlers and the output buffers
        // copied from the test process.
        WriteAll(fds[1], report);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string report;
    // The deadline is set once, so a child that keeps sending small pieces cannot extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        // Time that has run out counts as a timeout without calling poll, for which a negative
        // timeout would mean waiting forever.
        const int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0)
            continue;
        if (ready == 0) {
            ::kill(pid, SIGKILL);
            report += "\n(child timed out)";
            break;
        }
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // A read of 0 means no write end is left open, which the parent sees only because it
        // closed its own copy after the fork.
        if (n <= 0)
            break;
        report.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed at the deadline did not exit by itself, so its report gets both notes.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        report += "\n(child did not end normally)";
    return report;
}

} // namespace tarrowin::test
