#include "agent/AgentServer.h"

#include "agent/AgentSocket.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <new>

#include <poll.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define TARROWIN_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARROWIN_ADDRESS_SANITIZER 1
#endif
#endif

namespace tarrowin {

namespace {

// How often the socket is looked at, to notice that the session ended.
constexpr int kSocketCheckMs = 2000;
// How long a connected client may take to send its request, and to take the answer.
constexpr int kClientWaitMs = 2000;

std::chrono::milliseconds BootTime() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::milliseconds(now.tv_nsec / 1000000);
}

bool SameSocket(const std::string& path, const struct stat& bound) {
    struct stat now {};
    return ::lstat(path.c_str(), &now) == 0 && now.st_ino == bound.st_ino && now.st_dev == bound.st_dev;
}

// The request of an accepted connection from this user, or nothing.
std::optional<AgentMessage> ReadRequest(const SocketHandle& connection) {
    if (PeerUserId(connection.fd()) != ::geteuid())
        return std::nullopt;
    LimitSocketWaits(connection.fd(), kClientWaitMs);
    try {
        std::optional<AgentMessage> request = ReceiveAgentMessage(connection.fd());
        if (request && !request->fields.empty())
            return request;
    } catch (const AgentChannelError&) {
        // A client that went away or stalled: the next one is served.
    } catch (const std::bad_alloc&) {
        // A message larger than the memory the agent may lock.
    }
    return std::nullopt;
}

void Answer(const SocketHandle& connection, const AgentMessage& reply) {
    try {
        SendAgentMessage(connection.fd(), reply);
    } catch (const AgentChannelError&) {
        // The client went away.
    }
}

} // namespace

AgentEnd ServeAgent(SocketHandle listening, const AgentServerSettings& settings) {
    sigset_t endSignals{};
    ::sigemptyset(&endSignals);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaddset(&endSignals, sig);
    ::sigprocmask(SIG_BLOCK, &endSignals, nullptr);
    const FileDescriptor signals(::signalfd(-1, &endSignals, SFD_CLOEXEC));
    struct stat bound {};
    if (settings.socket)
        bound = *settings.socket;
    else
        ::lstat(settings.socketPath.c_str(), &bound);
    const std::chrono::milliseconds start = BootTime();
    AgentEnd end = AgentEnd::Signalled;
    for (;;) {
        int waitMs = kSocketCheckMs;
        if (settings.lifetime) {
            const auto left = *settings.lifetime - (BootTime() - start);
            if (left <= std::chrono::milliseconds(0)) {
                end = AgentEnd::TimedOut;
                break;
            }
            waitMs = static_cast<int>(std::min<long long>(waitMs, left.count()));
        }
        pollfd watched[2] = {{listening.fd(), POLLIN, 0}, {signals.fd(), POLLIN, 0}};
        const int ready = ::poll(watched, signals.isOpen() ? 2 : 1, waitMs);
        if (ready < 0 && errno != EINTR)
            break;
        if (signals.isOpen() && (watched[1].revents & POLLIN)) {
            end = AgentEnd::Signalled;
            break;
        }
        if (!SameSocket(settings.socketPath, bound)) {
            end = AgentEnd::SocketGone;
            break;
        }
        if (ready <= 0 || !(watched[0].revents & POLLIN))
            continue;
        const SocketHandle connection(::accept4(listening.fd(), nullptr, nullptr, SOCK_CLOEXEC));
        const std::optional<AgentMessage> request =
            connection.isOpen() ? ReadRequest(connection) : std::nullopt;
        if (!request)
            continue;
        if (request->fields.front() == kAgentLockRequest) {
            // Gone before the answer: whoever comes after the lock finds no agent.
            if (SameSocket(settings.socketPath, bound))
                ::unlink(settings.socketPath.c_str());
            Answer(connection, AgentMessage{"0", ""});
            end = AgentEnd::Locked;
            break;
        }
        try {
            Answer(connection, settings.answer(*request));
        } catch (const std::exception&) {
            // No answer for this one (out of memory, say); the agent goes on.
        }
    }
    if (SameSocket(settings.socketPath, bound))
        ::unlink(settings.socketPath.c_str());
    return end;
}

int LockProcessMemory() {
#if TARROWIN_ADDRESS_SANITIZER
    // The address sanitizer's shadow spans terabytes of address space: locking it all would take
    // the machine's memory. The sanitizer builds are for tests only.
    return 0;
#else
    if (::mlockall(MCL_CURRENT | MCL_FUTURE) == 0)
        return 0;
    // The limit counts the shared libraries' mapped code too, which holds no secret: lock what
    // is written instead, and everything mapped from now on.
    if (::mlockall(MCL_FUTURE) != 0)
        return errno;
    std::FILE* const maps = std::fopen("/proc/self/maps", "re");
    if (!maps)
        return errno;
    int error = 0;
    char line[512];
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long from = 0;
        unsigned long to = 0;
        char permissions[5] = {};
        if (std::sscanf(line, "%lx-%lx %4s", &from, &to, permissions) != 3 || permissions[1] != 'w')
            continue;
        if (::mlock(reinterpret_cast<void*>(from), to - from) != 0 && !error)
            error = errno;
    }
    std::fclose(maps);
    return error;
#endif
}

} // namespace tarrowin
