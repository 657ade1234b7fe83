/*
 * Checks the building and parsing of ICMP echo messages and IPv4 headers on byte arrays alone, so
 * no socket or privilege is needed. The checksum is tested by itself first, because the other
 * tests lean on it: BuildEcho writes it and ParseEcho refuses a message whose bytes no longer
 * match it.
 */
#include "icmp/IcmpEchoPacket.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tarrowin::icmp;

namespace {

TEST(IcmpEchoPacket, ChecksumOfPublishedExamples) {
    const struct {
        std::vector<std::uint8_t> bytes;
        std::uint16_t checksum;
    } cases[] = {
        // RFC 1071, section 3: the one's complement sum of these bytes is 0xDDF2.
        {{0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7}, static_cast<std::uint16_t>(~0xDDF2)},
        // An odd length is padded with a zero byte.
        {{0x00, 0x01, 0xF2}, static_cast<std::uint16_t>(~0xF201)},
        {{}, 0xFFFF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InternetChecksum(c.bytes), c.checksum);
}

TEST(IcmpEchoPacket, BuildsTheOneByteRequest) {
    const std::uint8_t data[] = {0xAA};
    const auto message = BuildEcho(kEchoRequest, 0x1234, 0x0102, data);
    // type, code, checksum, identifier, sequence, data; checksum = ~(0x0800 + 0x1234 + 0x0102 + 0xAA00)
    const std::vector<std::uint8_t> expected = {0x08, 0x00, 0x3A, 0xC9, 0x12, 0x34, 0x01, 0x02, 0xAA};
    EXPECT_EQ(message, expected);
    const auto parsed = ParseEcho(message);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->type, kEchoRequest);
    EXPECT_EQ(parsed->identifier, 0x1234);
    EXPECT_EQ(parsed->sequence, 0x0102);
    EXPECT_EQ(std::vector<std::uint8_t>(parsed->data.begin(), parsed->data.end()),
              std::vector<std::uint8_t>{0xAA});
}

TEST(IcmpEchoPacket, RejectsWhatIsNotAnIntactEcho) {
    const std::uint8_t data[] = {0xAA};
    auto corrupted = BuildEcho(kEchoReply, 7, 9, data);
    // Byte 8 is the first one after the 8-byte header, so the data turns from 0xAA to 0xAB under a
    // checksum made for 0xAA.
    corrupted[8] ^= 0x01;
    // BuildEcho gives type 3 a correct checksum too, so only the type can get this message
    // refused.
    auto unreachable = BuildEcho(3, 0, 0, {});
    // These bytes sum to 0xFFFF and so pass the checksum; the length, half a header, is what must
    // refuse them.
    const std::vector<std::uint8_t> shortMessage = {0x00, 0x00, 0xFF, 0xFF};
    EXPECT_FALSE(ParseEcho(corrupted));
    EXPECT_FALSE(ParseEcho(unreachable));
    EXPECT_FALSE(ParseEcho(shortMessage));
}

TEST(IcmpEchoPacket, ReadsTheIPv4Header) {
    // 0x45 is version 4 with a header of five 32-bit words, 20 bytes. The total length 0x001D is
    // 29: those 20 plus the 9-byte echo.
    std::vector<std::uint8_t> packet = {0x45, 0x10, 0x00, 0x1D, 0x00, 0x00, 0x40, 0x00, 0x40, 0x01,
                                        0x00, 0x00, 127,  0,    0,    2,    127,  0,    0,    1};
    const std::uint8_t data[] = {0xAA};
    const auto echo = BuildEcho(kEchoReply, 1, 2, data);
    packet.insert(packet.end(), echo.begin(), echo.end());
    packet.push_back(0xEE); // bytes beyond the total length are not part of the payload
    const auto ip = ParseIPv4(packet);
    ASSERT_TRUE(ip);
    EXPECT_EQ(ip->ttl, 64);
    EXPECT_EQ(ip->tos, 0x10);
    EXPECT_TRUE(ip->dontFragment);
    EXPECT_EQ(ip->protocol, 1);
    const std::uint8_t source[] = {127, 0, 0, 2};
    EXPECT_EQ(std::memcmp(&ip->source, source, 4), 0);
    EXPECT_EQ(ip->payload.size(), echo.size());

    EXPECT_FALSE(ParseIPv4(std::span(packet).first(19)));
    packet[0] = 0x65; // version 6
    EXPECT_FALSE(ParseIPv4(packet));
}

} // namespace
