#pragma once

#include "common/SocketAddress.h"
#include "common/SocketHandle.h"
#include "knock/SocketError.h"

#include <netinet/in.h>

namespace tarrowin {

// The failure of the last socket call, from errno.
SocketError LastSocketError();
SocketError SocketErrorFromErrno(int err);
// The socket's pending error (SO_ERROR), 0 for none: how a non-blocking connect ended, or why a
// connection failed.
int PendingSocketError(int fd);

// A new socket of the family (AF_INET, AF_INET6) and type (SOCK_STREAM, SOCK_DGRAM), optionally
// non-blocking.
SocketHandle OpenSocket(int family, int type, bool nonBlocking = false);
inline SocketHandle OpenIPv4Socket(int type, bool nonBlocking = false) {
    return OpenSocket(AF_INET, type, nonBlocking);
}

// The address in host byte order and a port, as a socket address.
sockaddr_in IPv4SocketAddress(std::uint32_t address, std::uint16_t port);

enum class ConnectResult { Connected, StillPending };

// Starts a connection on a non-blocking socket (the SYN leaves here) and waits at most timeoutMs
// for it to end. A refusal or another failure throws SocketError.
ConnectResult ConnectWithin(const SocketHandle& socket, const SocketAddress& to, int timeoutMs);
ConnectResult ConnectWithin(const SocketHandle& socket, const sockaddr_in& to, int timeoutMs);

// Gives up an attempt that has not finished: the socket is closed at once, with no retransmitted
// SYN and no lingering close.
void AbandonConnection(SocketHandle& socket) noexcept;

} // namespace tarrowin
