#include "icmp/EchoProbe.h"

#include "icmp/IcmpEchoPacket.h"

#include <arpa/inet.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

namespace tarrowin {

namespace {

using Clock = std::chrono::steady_clock;

// Sequence numbers run on across the process, so that a late answer to an earlier request never
// matches a later one.
std::atomic<std::uint16_t> g_nextSequence{static_cast<std::uint16_t>(std::random_device{}())};

SocketAddress Unmapped(const SocketAddress& address) {
    const in6_addr& six = reinterpret_cast<const sockaddr_in6*>(address.get())->sin6_addr;
    if (!address.isIPv6() || !IN6_IS_ADDR_V4MAPPED(&six))
        return address;
    std::uint32_t four = 0;
    std::memcpy(&four, &six.s6_addr[12], 4);
    return SocketAddress::IPv4(ntohl(four));
}

bool Apply(int fd, bool v6, const EchoRequest& r) {
    const int ttl = r.ttl, tos = r.tos, pmtu = r.dontFragment ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
    if (v6)
        return ttl == 0 || ::setsockopt(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &ttl, sizeof ttl) == 0;
    return (ttl == 0 || ::setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) == 0) &&
           ::setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos) == 0 &&
           ::setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &pmtu, sizeof pmtu) == 0 &&
           ::setsockopt(fd, IPPROTO_IP, IP_OPTIONS, r.ipOptions.data(), r.ipOptions.size()) == 0;
}

// One message: its sender, its ICMP part (a raw IPv4 socket gets the IP header too) and, over IPv4,
// the TTL and TOS of its packet. False when there is nothing (more) to read.
bool ReceiveOne(int fd, bool rawIPv4, std::span<std::uint8_t> buffer, EchoResult& out,
                std::span<const std::uint8_t>& icmp, bool& failed) {
    sockaddr_storage from{};
    std::array<char, CMSG_SPACE(sizeof(int)) * 2> control{};
    iovec iov{buffer.data(), buffer.size()};
    msghdr msg{&from, sizeof from, &iov, 1, control.data(), control.size(), 0};
    const ssize_t n = ::recvmsg(fd, &msg, 0);
    // A datagram socket reports an ICMP error about the request (unreachable and the like) here.
    failed = n < 0 && errno != EAGAIN && errno != EINTR;
    if (n < 0)
        return false;
    out.from =
        SocketAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&from), msg.msg_namelen).value_or(out.from);
    icmp = buffer.first(static_cast<std::size_t>(n));
    const auto ip = rawIPv4 ? icmp::ParseIPv4(icmp) : std::nullopt;
    if (rawIPv4)
        icmp = ip && ip->protocol == IPPROTO_ICMP ? ip->payload : std::span<const std::uint8_t>();
    out.ttl = ip ? ip->ttl : out.ttl;
    out.tos = ip ? ip->tos : out.tos;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) {
            int ttl = 0;
            std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
            out.ttl = static_cast<std::uint8_t>(ttl);
        } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS)
            out.tos = *CMSG_DATA(c);
    }
    return true;
}

} // namespace

EchoProbe::Channel* EchoProbe::open(int family) {
    Channel& channel = family == AF_INET6 ? v6_ : v4_;
    for (const int kind : {SOCK_DGRAM, SOCK_RAW}) {
        if (channel.socket.isOpen())
            break;
        channel.socket = SocketHandle(::socket(family, kind | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                               family == AF_INET6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP}));
        channel.datagram = kind == SOCK_DGRAM;
        const int on = 1;
        if (channel.socket.isOpen() && channel.datagram && family == AF_INET &&
            (::setsockopt(channel.socket.fd(), IPPROTO_IP, IP_RECVTTL, &on, sizeof on) != 0 ||
             ::setsockopt(channel.socket.fd(), IPPROTO_IP, IP_RECVTOS, &on, sizeof on) != 0))
            channel.socket.reset();
    }
    return channel.socket.isOpen() ? &channel : nullptr;
}

EchoResult EchoProbe::send(const SocketAddress& given, const EchoRequest& request) {
    const SocketAddress target = Unmapped(given);
    const bool v6 = target.isIPv6();
    Channel* channel = open(target.family());
    EchoResult result;
    if (!channel) {
        result.outcome = EchoResult::NoSocket;
        return result;
    }
    const int fd = channel->socket.fd();
    // A raw socket sends the identifier given here; a datagram socket puts its own in its place.
    std::uint16_t identifier = static_cast<std::uint16_t>(std::random_device{}());
    const std::uint16_t sequence = g_nextSequence.fetch_add(1);
    auto message =
        icmp::BuildEcho(v6 ? icmp::kEcho6Request : icmp::kEchoRequest, identifier, sequence, request.data);
    if (v6)
        message[2] = message[3] = 0; // the kernel sums ICMPv6 over its pseudo-header itself
    const auto sentAt = Clock::now();
    if (!Apply(fd, v6, request) || ::sendto(fd, message.data(), message.size(), 0, target.get(),
                                            target.size()) != static_cast<ssize_t>(message.size()))
        return {};
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    if (channel->datagram && ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0)
        return {};
    if (channel->datagram)
        identifier = SocketAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&local), size)->port();

    const auto deadline = sentAt + std::chrono::milliseconds(request.timeoutMs);
    std::array<std::uint8_t, 65536> buffer;
    std::span<const std::uint8_t> icmp;
    bool failed = false;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 ||
            (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60000))) < 0 && errno != EINTR))
            return {};
        while (ReceiveOne(fd, !v6 && !channel->datagram, buffer, result, icmp, failed)) {
            // A raw socket sees every echo of the host: our own request, other programs' traffic.
            const auto echo = icmp::ParseEcho(icmp, !v6);
            if (!echo || echo->type != (v6 ? icmp::kEcho6Reply : icmp::kEchoReply) || echo->code != 0 ||
                echo->identifier != identifier || echo->sequence != sequence)
                continue;
            if (Clock::now() >= deadline)
                return {}; // a busy host's other messages never stretch the wait
            result.outcome = EchoResult::Reply;
            result.rttMs = static_cast<std::uint32_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sentAt).count());
            result.data.assign(echo->data.begin(), echo->data.end());
            return result;
        }
        if (failed)
            return {};
    }
}

} // namespace tarrowin
