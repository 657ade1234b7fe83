#include "common/AsciiBytes.h"
#include "knock/KnockGuard.h"
#include "knock/NetworkKnock.h"
#include "knock/Socket.h"
#include "knock/TimeText.h"

#include <sys/socket.h>

namespace tarrowin {

namespace {

void Knock(const QString& host, quint16 port, const HostResolver& resolver) {
    const SocketHandle socket = OpenIPv4Socket(SOCK_DGRAM);
    const QByteArray payload = AsciiBytes(LocalTimeText());
    // The host is resolved at the send, after the socket exists and the time was read.
    const sockaddr_in to = IPv4SocketAddress(resolver.resolveIPv4(host), port);
    const ssize_t sent = ::sendto(socket.fd(), payload.constData(), static_cast<size_t>(payload.size()),
                                  MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent < 0) {
        throw LastSocketError();
    }
    if (sent != payload.size()) {
        throw Exception(QStringLiteral("Not all bytes sent."));
    }
}

} // namespace

void KnockUdp(qint32 port, KnockContext& ctx, const HostResolver& resolver) {
    GuardedKnock(&Knock, port, ctx, resolver);
}

} // namespace tarrowin
