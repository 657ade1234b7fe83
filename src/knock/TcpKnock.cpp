/*
 * Turns one knock into a TCP connection attempt: resolve the host, open a non-blocking socket of
 * the address's family, connect, then send a fixed line and end the sending side. KnockTcp passes
 * Knock to GuardedKnock as a function pointer. Knock reports a failed step by throwing.
 */
#include "knock/KnockGuard.h"
#include "knock/NetworkKnock.h"
#include "knock/Socket.h"

#include <sys/socket.h>

namespace tarrowin {

namespace {

constexpr int kConnectTimeoutMs = 1;
constexpr char kKnockLine[] = "kljkllkl\r\n";
// sizeof counts the terminating null, so 11 - 1 = 10 bytes go out.
constexpr ssize_t kKnockLineSize = sizeof kKnockLine - 1;

void SendKnockLine(const SocketHandle& socket) {
    const ssize_t sent = ::send(socket.fd(), kKnockLine, kKnockLineSize, MSG_NOSIGNAL);
    if (sent < 0) {
        throw LastSocketError();
    }
    if (sent != kKnockLineSize) {
        throw Exception(u"Not all bytes sent.");
    }
}

void Knock(std::u16string_view host, std::uint16_t port, const HostResolver& resolver, IpFamily family) {
    if (host.empty()) {
        throw Exception(u"A Host is required");
    }
    if (port == 0) {
        throw Exception(u"A Port is required");
    }
    const SocketAddress to = resolver.resolve(host, family).withPort(port);
    SocketHandle socket = OpenSocket(to.family(), SOCK_STREAM, true);
    if (ConnectWithin(socket, to, kConnectTimeoutMs) == ConnectResult::StillPending) {
        // The SYN has already left by now; closing before the throw keeps the kernel from
        // repeating it.
        AbandonConnection(socket);
        throw Exception(u"Connect timed out.");
    }
    SendKnockLine(socket);
    // The host sees the knock line followed by an orderly end of stream.
    ::shutdown(socket.fd(), SHUT_WR);
}

} // namespace

void KnockTcp(std::int32_t port, KnockContext& ctx, const HostResolver& resolver, IpFamily family) {
    GuardedKnock(&Knock, port, ctx, resolver, family);
}

} // namespace tarrowin
