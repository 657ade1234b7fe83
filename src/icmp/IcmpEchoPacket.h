#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// ICMP echo messages (RFC 792, RFC 4443) and the IPv4 header around them (RFC 791).
namespace tarrowin::icmp {

constexpr std::uint8_t kEchoReply = 0;
constexpr std::uint8_t kEchoRequest = 8;
constexpr std::uint8_t kEcho6Request = 128;
constexpr std::uint8_t kEcho6Reply = 129;
constexpr std::size_t kEchoHeaderSize = 8;

// RFC 1071: the 16-bit one's complement of the one's complement sum, in network byte order.
std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes);

// An echo request or reply with its checksum filled in; identifier and sequence in host order.
std::vector<std::uint8_t> BuildEcho(std::uint8_t type, std::uint16_t identifier, std::uint16_t sequence,
                                    std::span<const std::uint8_t> data);

struct EchoMessage {
    std::uint8_t type = 0, code = 0;
    std::uint16_t identifier = 0, sequence = 0;
    std::span<const std::uint8_t> data;
};

// An echo request or reply (of ICMPv6 too) with a correct checksum, unless checksum is false (an
// ICMPv6 checksum covers a pseudo-header the kernel has checked); nothing for any other message.
std::optional<EchoMessage> ParseEcho(std::span<const std::uint8_t> message, bool checksum = true);

struct IPv4Packet {
    std::uint32_t source = 0, destination = 0; // network byte order
    std::uint8_t ttl = 0, tos = 0, protocol = 0;
    bool dontFragment = false;
    std::span<const std::uint8_t> payload;
};

// The header fields and payload of a whole IPv4 packet (as a raw socket receives it).
std::optional<IPv4Packet> ParseIPv4(std::span<const std::uint8_t> packet);

} // namespace tarrowin::icmp
