#include "common/AsciiBytes.h"
#include "knock/KnockGuard.h"
#include "knock/NetworkKnock.h"
#include "knock/Socket.h"
#include "knock/TimeText.h"

#include <sys/socket.h>

namespace tarrowin {

namespace {

void Knock(const QString& host, quint16 port, const HostResolver& resolver, IpFamily family) {
    // The address decides the socket's family, so the host is resolved first; the time is read
    // just before the send.
    const SocketAddress to = resolver.resolve(host, family).withPort(port);
    const SocketHandle socket = OpenSocket(to.family(), SOCK_DGRAM);
    const QByteArray payload = AsciiBytes(LocalTimeText());
    const ssize_t sent = ::sendto(socket.fd(), payload.constData(), static_cast<size_t>(payload.size()),
                                  MSG_NOSIGNAL, to.get(), to.size());
    if (sent < 0) {
        throw LastSocketError();
    }
    if (sent != payload.size()) {
        throw Exception(QStringLiteral("Not all bytes sent."));
    }
}

} // namespace

void KnockUdp(qint32 port, KnockContext& ctx, const HostResolver& resolver, IpFamily family) {
    GuardedKnock(&Knock, port, ctx, resolver, family);
}

} // namespace tarrowin
