#include "common/Text.h"
#include "knock/KnockGuard.h"
#include "knock/NetworkKnock.h"
#include "knock/Socket.h"
#include "knock/TimeText.h"

#include <sys/socket.h>

namespace tarrowin {

namespace {

void Knock(std::u16string_view host, std::uint16_t port, const HostResolver& resolver, IpFamily family) {
    // The address decides the socket's family, so the host is resolved first; the time is read
    // just before the send.
    const SocketAddress to = resolver.resolve(host, family).withPort(port);
    const SocketHandle socket = OpenSocket(to.family(), SOCK_DGRAM);
    const std::string payload = AsciiBytes(LocalTimeText());
    const ssize_t sent = ::sendto(socket.fd(), payload.data(), static_cast<size_t>(payload.size()),
                                  MSG_NOSIGNAL, to.get(), to.size());
    if (sent < 0) {
        throw LastSocketError();
    }
    if (static_cast<std::size_t>(sent) != payload.size()) {
        throw Exception(u"Not all bytes sent.");
    }
}

} // namespace

void KnockUdp(std::int32_t port, KnockContext& ctx, const HostResolver& resolver, IpFamily family) {
    GuardedKnock(&Knock, port, ctx, resolver, family);
}

} // namespace tarrowin
