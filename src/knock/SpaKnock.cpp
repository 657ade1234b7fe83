#include "common/Text.h"
#include "knock/KnockGuard.h"
#include "knock/NetworkKnock.h"
#include "knock/Socket.h"
#include "spa/SpaCommand.h"
#include "spa/SpaPacket.h"

#include <arpa/inet.h>
#include <sys/socket.h>

namespace tarrowin {

namespace {

// The local IPv4 address the kernel sends from on a connected socket.
std::u16string LocalIPv4Address(const SocketHandle& socket) {
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&local), &size) != 0)
        throw LastSocketError();
    if (local.ss_family != AF_INET)
        throw SpaFieldError(SpaFieldProblem(u"S",
                                            u"the packet goes over IPv6, and the server opens doors for IPv4 "
                                            u"addresses only; name the IPv4 address to allow with S:"));
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&local)->sin_addr, text, sizeof text);
    return Latin1(text);
}

// The dotted IPv4 address the packet goes to, or nothing over IPv6.
std::u16string ServerIPv4Address(const SocketAddress& to) {
    if (to.family() != AF_INET)
        return {};
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(to.get())->sin_addr, text, sizeof text);
    return Latin1(text);
}

void Send(std::u16string_view host, SpaCommand& command, const HostResolver& resolver, IpFamily family) {
    const SocketAddress to = resolver.resolve(host, family).withPort(command.port);
    const SocketHandle socket = OpenSocket(to.family(), SOCK_DGRAM);
    // Connected, so that the kernel picks the route and with it the local address to allow.
    if (::connect(socket.fd(), to.get(), to.size()) != 0)
        throw LastSocketError();
    const std::u16string allow = command.allowAddress ? *command.allowAddress : LocalIPv4Address(socket);
    const SpaRequest request = MakeSpaRequest(command, allow, ServerIPv4Address(to));
    const SpaNonce nonce = FreshSpaNonce();
    const std::string packet = SealSpaPacket(SpaPlainText(request, nonce), request, nonce.salt);
    const ssize_t sent = ::send(socket.fd(), packet.data(), packet.size(), MSG_NOSIGNAL);
    if (sent < 0)
        throw LastSocketError();
    if (static_cast<std::size_t>(sent) != packet.size())
        throw Exception(u"Not all bytes sent.");
}

} // namespace

void KnockSpa(SpaCommand& command, KnockContext& ctx, const HostResolver& resolver, IpFamily family) {
    const std::u16string host = ctx.hostText();
    try {
        Send(host, command, resolver, family);
    } catch (const SpaFieldError&) {
        throw;
    } catch (const Exception& failure) {
        // One packet is the whole run: a failure to send it is logged, not dropped.
        if (failure.message().find(HostNotFoundMarker) != std::u16string::npos)
            ReportKnockFailure(failure, ctx);
        else
            ctx.appendLog(failure.message());
    }
    command.rijndaelKey.clear();
    command.hmacKey.clear();
}

} // namespace tarrowin
