#include "icmp/Icmp6Echo.h"

#include "common/SocketHandle.h"
#include "icmp/IcmpEchoPacket.h"

#include <netinet/icmp6.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <random>

namespace tarrowin {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kRequestByte = 0xAA;
constexpr int kHopLimit = 64;

// The datagram kind where the system allows it (the kernel then picks the identifier and hands
// the socket only its own replies), else the raw kind (root or CAP_NET_RAW).
SocketHandle OpenIcmp6Socket(bool& datagram) {
    for (const int kind : {SOCK_DGRAM, SOCK_RAW}) {
        SocketHandle socket(::socket(AF_INET6, kind | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMPV6));
        if (socket.isOpen()) {
            datagram = kind == SOCK_DGRAM;
            return socket;
        }
    }
    return SocketHandle();
}

std::uint16_t Read16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

} // namespace

Echo6Result PingIPv6(const SocketAddress& target, std::uint32_t timeoutMs) {
    bool datagram = false;
    const SocketHandle socket = OpenIcmp6Socket(datagram);
    if (!socket.isOpen()) {
        return {Echo6Result::NoSocket, 0};
    }
    if (!target.isIPv6() ||
        ::setsockopt(socket.fd(), IPPROTO_IPV6, IPV6_UNICAST_HOPS, &kHopLimit, sizeof kHopLimit) != 0) {
        return {};
    }
    std::uint16_t identifier = static_cast<std::uint16_t>(std::random_device{}());
    const std::uint16_t sequence = static_cast<std::uint16_t>(std::random_device{}());
    // The kernel fills in the ICMPv6 checksum over its pseudo-header on both kinds of socket.
    auto request = icmp::BuildEcho(ICMP6_ECHO_REQUEST, identifier, sequence, {&kRequestByte, 1});
    request[2] = request[3] = 0;
    const auto sentAt = Clock::now();
    if (::sendto(socket.fd(), request.data(), request.size(), 0, target.get(), target.size()) !=
        static_cast<ssize_t>(request.size())) {
        return {};
    }
    if (datagram) {
        sockaddr_in6 local{};
        socklen_t size = sizeof local;
        if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&local), &size) != 0) {
            return {};
        }
        identifier = ntohs(local.sin6_port);
    }
    const auto deadline = sentAt + std::chrono::milliseconds(timeoutMs);
    std::array<std::uint8_t, 65536> buffer;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return {};
        }
        pollfd p{socket.fd(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60000)));
        if (ready < 0 && errno != EINTR) {
            return {};
        }
        for (;;) {
            const ssize_t n = ::recv(socket.fd(), buffer.data(), buffer.size(), 0);
            if (n < 0) {
                // A datagram socket reports an ICMPv6 error about the request here.
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    return {};
                }
                break;
            }
            if (Clock::now() >= deadline) {
                return {}; // a busy host's other messages never stretch the wait
            }
            // A raw socket sees every ICMPv6 message of the host: only our reply counts.
            if (n >= 8 && buffer[0] == ICMP6_ECHO_REPLY && buffer[1] == 0 &&
                Read16(&buffer[4]) == identifier && Read16(&buffer[6]) == sequence) {
                const auto rtt = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sentAt);
                return {Echo6Result::Reply, static_cast<std::uint32_t>(rtt.count())};
            }
        }
    }
}

} // namespace tarrowin
