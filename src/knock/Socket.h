#pragma once

#include "knock/SocketError.h"

#include <QtGlobal>

#include <netinet/in.h>

namespace tarrowin {

// Sole owner of one socket descriptor; closes it when it goes.
class SocketHandle {
public:
    SocketHandle() = default;
    explicit SocketHandle(int fd) : fd_(fd) {}
    SocketHandle(SocketHandle&& other) noexcept : fd_(other.release()) {}
    SocketHandle& operator=(SocketHandle&& other) noexcept;
    SocketHandle(const SocketHandle&) = delete;
    SocketHandle& operator=(const SocketHandle&) = delete;
    ~SocketHandle() { reset(); }

    int fd() const noexcept { return fd_; }
    bool isOpen() const noexcept { return fd_ >= 0; }
    int release() noexcept;
    void reset() noexcept;

private:
    int fd_ = -1;
};

// The failure of the last socket call, from errno.
SocketError LastSocketError();
SocketError SocketErrorFromErrno(int err);

// A new IPv4 socket of the given type (SOCK_STREAM, SOCK_DGRAM), optionally non-blocking.
SocketHandle OpenIPv4Socket(int type, bool nonBlocking = false);

// The address in host byte order and a port, as a socket address.
sockaddr_in IPv4SocketAddress(quint32 address, quint16 port);

enum class ConnectResult { Connected, StillPending };

// Starts a connection on a non-blocking socket (the SYN leaves here) and waits at most timeoutMs
// for it to end. A refusal or another failure throws SocketError.
ConnectResult ConnectWithin(const SocketHandle& socket, const sockaddr_in& to, int timeoutMs);

// Gives up an attempt that has not finished: the socket is closed at once, with no retransmitted
// SYN and no lingering close.
void AbandonConnection(SocketHandle& socket) noexcept;

} // namespace tarrowin
