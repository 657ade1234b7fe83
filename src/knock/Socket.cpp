#include "knock/Socket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>

namespace tarrowin {

SocketError SocketErrorFromErrno(int err) {
    char buffer[256];
    // The GNU strerror_r, safe on any thread.
    const char* text = ::strerror_r(err, buffer, sizeof buffer);
    return SocketError(err, Utf16(text) + u'.');
}

SocketError LastSocketError() {
    return SocketErrorFromErrno(errno);
}

SocketHandle OpenSocket(int family, int type, bool nonBlocking) {
    const int flags = SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0);
    SocketHandle socket(::socket(family, type | flags, 0));
    if (!socket.isOpen()) {
        throw LastSocketError();
    }
    return socket;
}

sockaddr_in IPv4SocketAddress(std::uint32_t address, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(address);
    return sa;
}

namespace {

bool NonblockingConnectInProgress(int err) {
    return err == EINPROGRESS || err == EAGAIN;
}

// Waits until the socket is writable or the deadline passes; true when it became writable.
// ppoll takes the time left to the nanosecond, so a wait of 1 ms is not cut to nothing.
bool WaitWritable(int fd, std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    for (;;) {
        const auto left =
            std::max(nanoseconds::zero(), duration_cast<nanoseconds>(deadline - steady_clock::now()));
        const timespec wait{static_cast<time_t>(left.count() / 1000000000),
                            static_cast<long>(left.count() % 1000000000)};
        pollfd pfd{fd, POLLOUT, 0};
        const int ready = ::ppoll(&pfd, 1, &wait, nullptr);
        if (ready > 0) {
            return true;
        }
        if (ready == 0) {
            return false;
        }
        if (errno != EINTR) {
            throw LastSocketError();
        }
    }
}

} // namespace

int PendingSocketError(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
        return errno;
    }
    return err;
}

ConnectResult ConnectWithin(const SocketHandle& socket, const sockaddr_in& to, int timeoutMs) {
    return ConnectWithin(
        socket, *SocketAddress::FromSockaddr(reinterpret_cast<const sockaddr*>(&to), sizeof to), timeoutMs);
}

ConnectResult ConnectWithin(const SocketHandle& socket, const SocketAddress& to, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (::connect(socket.fd(), to.get(), to.size()) == 0) {
        return ConnectResult::Connected;
    }
    if (!NonblockingConnectInProgress(errno)) {
        throw LastSocketError();
    }
    if (!WaitWritable(socket.fd(), deadline)) {
        return ConnectResult::StillPending;
    }
    if (const int err = PendingSocketError(socket.fd())) {
        throw SocketErrorFromErrno(err);
    }
    return ConnectResult::Connected;
}

void AbandonConnection(SocketHandle& socket) noexcept {
    if (!socket.isOpen()) {
        return;
    }
    // Closing a socket in SYN-SENT drops the attempt and its retransmission timer. Zero linger
    // makes an attempt that completed in the meantime end with a reset instead of a FIN
    // exchange, so nothing of it stays behind in the kernel.
    const linger abort{1, 0};
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    socket.reset();
}

} // namespace tarrowin
