#include "icmp/EchoProbe.h"

#include "icmp/IcmpEchoPacket.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <random>

namespace tarrowin {

namespace {

using Clock = std::chrono::steady_clock;

// Sequence numbers run on across the process, so that a late answer to an earlier request never
// matches a later one.
std::atomic<std::uint16_t> g_nextSequence{static_cast<std::uint16_t>(std::random_device{}())};

} // namespace

bool EchoProbe::open(int family) {
    if (socket_.isOpen() && family_ == family)
        return true;
    const int protocol = family == AF_INET6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP};
    for (const int kind : {SOCK_DGRAM, SOCK_RAW}) {
        socket_ = SocketHandle(::socket(family, kind | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol));
        family_ = family;
        datagram_ = kind == SOCK_DGRAM;
        if (socket_.isOpen())
            return true;
    }
    return false;
}

EchoResult EchoProbe::send(const SocketAddress& given, std::span<const std::uint8_t> data,
                           std::uint32_t timeoutMs, std::uint8_t ttl, std::uint8_t tos) {
    const SocketAddress target = given.unmapped();
    const bool v6 = target.isIPv6();
    if (!open(target.family()))
        return {EchoResult::NoSocket, {}, 0, 0, {}};
    EchoResult result;
    const int fd = socket_.fd();
    // A raw socket sends the identifier given here; a datagram socket puts its own in its place and
    // hands over only the replies that carry it.
    const std::uint16_t identifier = static_cast<std::uint16_t>(std::random_device{}());
    const std::uint16_t sequence = g_nextSequence.fetch_add(1);
    auto message = icmp::BuildEcho(v6 ? icmp::kEcho6Request : icmp::kEchoRequest, identifier, sequence, data);
    if (v6)
        message[2] = message[3] = 0; // the kernel sums ICMPv6 over its pseudo-header itself
    const auto sentAt = Clock::now();
    const int hops = ttl, service = tos;
    if ((hops != 0 && ::setsockopt(fd, v6 ? IPPROTO_IPV6 : IPPROTO_IP, v6 ? IPV6_UNICAST_HOPS : IP_TTL, &hops,
                                   sizeof hops) != 0) ||
        (!v6 && ::setsockopt(fd, IPPROTO_IP, IP_TOS, &service, sizeof service) != 0) ||
        ::sendto(fd, message.data(), message.size(), 0, target.get(), target.size()) !=
            static_cast<ssize_t>(message.size()))
        return result;
    const auto deadline = sentAt + std::chrono::milliseconds(timeoutMs);
    std::array<std::uint8_t, 65536> buffer;
    // One message at a time, the time left checked before each: a busy host's other messages
    // never stretch the wait.
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 ||
            (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60000))) < 0 && errno != EINTR))
            return result;
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        const ssize_t n =
            ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&address), &size);
        // A datagram socket reports an ICMP error about the request (unreachable and the like) here.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return result;
        // A raw IPv4 socket gets the IP header too, and sees every echo of the host: our own request,
        // other programs' traffic.
        std::span<const std::uint8_t> icmp(buffer.data(), static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        const auto ip = !v6 && !datagram_ ? icmp::ParseIPv4(icmp) : std::nullopt;
        if (!v6 && !datagram_)
            icmp = ip && ip->protocol == IPPROTO_ICMP ? ip->payload : std::span<const std::uint8_t>();
        const auto echo = icmp::ParseEcho(icmp, !v6);
        if (!echo || echo->type != (v6 ? icmp::kEcho6Reply : icmp::kEchoReply) || echo->code != 0 ||
            (!datagram_ && echo->identifier != identifier) || echo->sequence != sequence)
            continue;
        result.outcome = EchoResult::Reply;
        result.from =
            SocketAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&address), size).value_or(target);
        result.rttMs = static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sentAt).count());
        result.ttl = ip ? ip->ttl : 0;
        result.data.assign(echo->data.begin(), echo->data.end());
        return result;
    }
}

} // namespace tarrowin
