#include "icmp/IcmpEchoPacket.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace tarrowin::icmp {

namespace {

std::uint16_t Read16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

} // namespace

std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 2)
        sum += i + 1 < bytes.size() ? Read16(&bytes[i]) : static_cast<std::uint32_t>(bytes[i]) << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

std::vector<std::uint8_t> BuildEcho(std::uint8_t type, std::uint16_t identifier, std::uint16_t sequence,
                                    std::span<const std::uint8_t> data) {
    const auto high = [](std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); };
    std::vector<std::uint8_t> message(kEchoHeaderSize + data.size());
    message[0] = type;
    std::tie(message[4], message[5], message[6], message[7]) =
        std::tuple(high(identifier), std::uint8_t(identifier), high(sequence), std::uint8_t(sequence));
    std::copy(data.begin(), data.end(), message.begin() + kEchoHeaderSize);
    const std::uint16_t checksum = InternetChecksum(message);
    message[2] = high(checksum);
    message[3] = static_cast<std::uint8_t>(checksum);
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
    const std::size_t headerSize = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
    const std::size_t totalSize = Read16(&packet[2]);
    if (headerSize < 20 || totalSize < headerSize || totalSize > packet.size())
        return std::nullopt;
    IPv4Packet ip;
    ip.tos = packet[1];
    ip.dontFragment = (packet[6] & 0x40) != 0;
    ip.ttl = packet[8];
    ip.protocol = packet[9];
    std::memcpy(&ip.source, &packet[12], 4);
    std::memcpy(&ip.destination, &packet[16], 4);
    ip.payload = packet.subspan(headerSize, totalSize - headerSize);
    return ip;
}

} // namespace tarrowin::icmp
