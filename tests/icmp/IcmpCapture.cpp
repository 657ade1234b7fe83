/*
 * Sends and records ICMP echo messages through one raw socket, so that tests can compare what was
 * on the wire. Echoes() turns received datagrams into Packet values; the free functions convert
 * addresses and bytes to and from text. Addresses are in network byte order.
 */
#include "icmp/IcmpCapture.h"

#include "icmp/IcmpEchoPacket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

namespace tarrowin::test {

// Raw sockets need a privilege on Linux; without it fd_ is -1, which the destructor checks.
// Non-blocking mode lets Echoes() stop once the queue is empty.
IcmpCapture::IcmpCapture() : fd_(::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP)) {}

IcmpCapture::~IcmpCapture() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool IcmpCapture::BindTo(const char* dotted) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = Address(dotted);
    return ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

// Waits up to waitMs for the first datagram only, then drains what is queued. Datagrams that do
// not parse as IPv4 or as an echo are passed over.
std::vector<IcmpCapture::Packet> IcmpCapture::Echoes(int waitMs) {
    std::vector<Packet> packets;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0)
        return packets;
    // Larger than the longest IPv4 packet, 65535 bytes, so none is cut short.
    std::array<std::uint8_t, 65536> buffer;
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        const auto ip = icmp::ParseIPv4({buffer.data(), static_cast<std::size_t>(n)});
        if (!ip)
            continue;
        const auto echo = icmp::ParseEcho(ip->payload);
        if (!echo)
            continue;
        packets.push_back(Packet{ip->source,
                                 ip->destination,
                                 ip->ttl,
                                 echo->type,
                                 echo->identifier,
                                 echo->sequence,
                                 {echo->data.begin(), echo->data.end()}});
    }
    return packets;
}

bool IcmpCapture::Send(std::uint32_t destination, std::uint8_t type, std::uint16_t identifier,
                       std::uint16_t sequence, const std::vector<std::uint8_t>& data) {
    // Only the ICMP message is built here; the kernel puts the IP header in front.
    const auto message = icmp::BuildEcho(type, identifier, sequence, data);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = destination;
    return ::sendto(fd_, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                    sizeof to) == static_cast<ssize_t>(message.size());
}

std::uint32_t Address(const char* dotted) {
    // Text that is not a dotted IPv4 address leaves this at zero.
    in_addr a{};
    ::inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

std::string Dotted(std::uint32_t address) {
    in_addr a{};
    a.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// Two lower-case digits per byte: 0x0a becomes "0a".
std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const auto b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

} // namespace tarrowin::test
