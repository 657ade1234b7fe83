/*
 * Builds and reads ICMP echo messages and picks apart the IPv4 header around them. One checksum
 * routine serves both directions: BuildEcho stores its result, and ParseEcho expects zero over the
 * whole message. The parsers check sizes before reading fields and return views into the caller's
 * bytes, which must outlive the result.
 */
#include "icmp/IcmpEchoPacket.h"

#include <algorithm>
#include <cstring>

namespace tarrowin::icmp {

namespace {

std::uint16_t Read16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

} // namespace

std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    // An odd last byte counts as the high half of a word padded with zero: a lone 0x12 adds
    // 0x1200.
    for (std::size_t i = 0; i < bytes.size(); i += 2)
        sum += i + 1 < bytes.size() ? Read16(&bytes[i]) : static_cast<std::uint32_t>(bytes[i]) << 8;
    // Folding can carry again, hence the loop: 0x1FFFF becomes 0x10000, then 1.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

std::vector<std::uint8_t> BuildEcho(std::uint8_t type, std::uint16_t identifier, std::uint16_t sequence,
                                    std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> message(kEchoHeaderSize + data.size());
    const auto put16 = [&message](std::size_t at, std::uint16_t value) {
        message[at] = static_cast<std::uint8_t>(value >> 8);
        message[at + 1] = static_cast<std::uint8_t>(value);
    };
    message[0] = type;
    put16(4, identifier);
    put16(6, sequence);
    std::copy(data.begin(), data.end(), message.begin() + kEchoHeaderSize);
    // Comes last because the sum covers the whole message, its own field still zero from the
    // vector's initialisation.
    put16(2, InternetChecksum(message));
    return message;
}

std::optional<EchoMessage> ParseEcho(std::span<const std::uint8_t> message, bool checksum) {
    if (message.size() < kEchoHeaderSize)
        return std::nullopt;
    const std::uint8_t type = message[0];
    if (type != kEchoReply && type != kEchoRequest && type != kEcho6Request && type != kEcho6Reply)
        return std::nullopt;
    // A message with a correct checksum sums to zero, its checksum field included.
    if (checksum && InternetChecksum(message) != 0)
        return std::nullopt;
    return EchoMessage{type, message[1], Read16(&message[4]), Read16(&message[6]),
                       message.subspan(kEchoHeaderSize)};
}

std::optional<IPv4Packet> ParseIPv4(std::span<const std::uint8_t> packet) {
    if (packet.size() < 20 || (packet[0] >> 4) != 4)
        return std::nullopt;
    // The low four bits count 32-bit words, so 5 means 20 bytes.
    const std::size_t headerSize = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
    const std::size_t totalSize = Read16(&packet[2]);
    // Bytes beyond the total length are tolerated and left out of the payload; a packet cut short
    // is refused.
    if (headerSize < 20 || totalSize < headerSize || totalSize > packet.size())
        return std::nullopt;
    IPv4Packet ip{.ttl = packet[8],
                  .tos = packet[1],
                  .protocol = packet[9],
                  .dontFragment = (packet[6] & 0x40) != 0,
                  .payload = packet.subspan(headerSize, totalSize - headerSize)};
    std::memcpy(&ip.source, &packet[12], 4);
    std::memcpy(&ip.destination, &packet[16], 4);
    return ip;
}

} // namespace tarrowin::icmp
