/*
 * Holds packet building to recorded vectors, byte for byte, and tests the steps before it: making
 * a request from a parsed command and drawing a nonce. A request and a nonce give the plain text,
 * which SealSpaPacket then seals with the request's keys and the nonce's salt. Because the nonce
 * is passed in, digits, salt and time from the vector file make the result repeatable. Keys move
 * from the command into the request, and the last test covers the wiping and moving this relies
 * on.
 */
#include "spa/SpaPacket.h"
#include "common/Text.h"
#include "crypto/VectorFile.h"
#include "support/TestText.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tarrowin::test {
namespace {

SecretBytes Secret(const std::string& bytes) {
    std::string copy = bytes;
    return SecretBytes::TakeFrom(copy);
}

TEST(SpaPacket, MatchesTheIndependentImplementation) {
    const std::vector<TestVector> vectors = ReadVectorFile("spa/spa_packets.txt");
    // The lower bound keeps the test from passing on a vector file that is empty or cut short,
    // where the loop would check little or nothing.
    ASSERT_GE(vectors.size(), 12u);
    for (const TestVector& v : vectors) {
        SpaRequest request;
        request.user = Utf16(v.Get("User"));
        request.allowAddress = Latin1(v.Ascii("Allow"));
        request.access = Latin1(v.Ascii("Access"));
        request.rijndaelKey = Secret(v.Hex("RijndaelKey"));
        request.hmacKey = Secret(v.Hex("HmacKey"));
        // Keys missing from a vector leave the request's defaults in place, so such vectors test
        // the defaults too.
        if (v.Has("Timeout"))
            request.timeout = static_cast<std::uint16_t>(std::stoi(v.Get("Timeout")));
        if (v.Has("NatAccess"))
            request.natAccess = Latin1(v.Ascii("NatAccess"));
        request.localNat = v.Has("LocalNat") && v.Get("LocalNat") == "yes";
        // Any value other than "sha384" is read as SHA-512, so a vector for the default digest has
        // to leave this key out.
        if (v.Has("HmacDigest"))
            request.hmacDigest = v.Get("HmacDigest") == "sha384" ? DigestKind::Sha384 : DigestKind::Sha512;
        SpaNonce nonce;
        nonce.randomDigits = v.Ascii("Digits");
        const std::string salt = v.Hex("Salt");
        // The size is checked first because the memcpy below reads 8 bytes whatever the string
        // holds.
        ASSERT_EQ(salt.size(), 8u) << v.Where();
        std::memcpy(nonce.salt.data(), salt.data(), 8);
        nonce.unixTime = std::stoll(v.Get("Time"));

        const std::string plain = SpaPlainText(request, nonce);
        EXPECT_EQ(plain, v.Ascii("PlainText")) << v.Where();
        // The computed text is sealed, not the recorded one: when both comparisons fail the text
        // is at fault, and when just this one fails it is the sealing.
        const std::string packet = SealSpaPacket(plain, request, nonce.salt);
        EXPECT_EQ(packet, v.Ascii("Packet")) << v.Where();
        // The server refuses a packet that still begins with the Base64 of "Salted__", and a
        // Base64 "=" anywhere.
        EXPECT_FALSE(packet.starts_with("U2FsdGVkX1")) << v.Where();
        EXPECT_EQ(packet.find('='), std::string::npos) << v.Where();
    }
}

// The server forwards the port of the access field to the NAT access's address and port, so the
// port to connect to (N:'s) goes into the access field and the service's (A:'s) into the NAT one.
TEST(SpaPacket, TheRequestOfACommand) {
    const std::u16string key = Latin1(ToBase64(std::string(32, 'k')));
    const struct {
        const char16_t* body;
        const char16_t* access;
        const char16_t* natAccess;
        bool localNat;
    } cases[] = {
        {u"A:tcp/22,udp/53", u"tcp/22,udp/53", u"", false},
        {u"A:tcp/22 T:45 D:sha512", u"tcp/22", u"", false},
        {u"A:tcp/22 N:192.0.2.9,55000", u"tcp/55000", u"192.0.2.9,22", false},
        {u"A:udp/1194 N:198.51.100.1,2000 S:203.0.113.5", u"udp/2000", u"198.51.100.1,1194", false},
        {u"A:tcp/22 N:2022", u"tcp/2022", u"192.0.2.1,22", true},
    };
    for (const auto& c : cases) {
        // Each case parses its command anew, because MakeSpaRequest takes the keys out of it.
        SpaCommand command = ParseSpaCommand(std::u16string(c.body) + u" K:" + key + u" H:" + key);
        const SpaRequest request = MakeSpaRequest(command, u"198.51.100.77", u"192.0.2.1");
        EXPECT_EQ(request.access, c.access) << Utf8(c.body);
        EXPECT_EQ(request.natAccess, c.natAccess) << Utf8(c.body);
        EXPECT_EQ(request.localNat, c.localNat) << Utf8(c.body);
        // An address given with S: wins over the one passed in, as the fourth case shows with
        // 203.0.113.5.
        EXPECT_EQ(request.allowAddress, command.allowAddress.value_or(u"198.51.100.77")) << Utf8(c.body);
        EXPECT_EQ(request.timeout, command.timeout) << Utf8(c.body);
        EXPECT_EQ(request.hmacDigest, command.hmacDigest) << Utf8(c.body);
        EXPECT_EQ(request.rijndaelKey.size(), 32u);
        EXPECT_TRUE(command.rijndaelKey.empty() && command.hmacKey.empty()) << "the keys were moved";
    }
    // Local NAT names the server by its IPv4 address: over IPv6 there is none.
    SpaCommand overIPv6 = ParseSpaCommand(u"A:tcp/22 N:2022 S:192.0.2.3 K:" + key + u" H:" + key);
    try {
        // The empty last argument stands for a server without an IPv4 address. The command does
        // carry S:, so a missing allow address cannot be what is refused.
        MakeSpaRequest(overIPv6, {}, {});
        ADD_FAILURE() << "local NAT over IPv6 was taken";
    } catch (const SpaFieldError& e) {
        EXPECT_TRUE(e.message().starts_with(u"SP field N: local NAT forwards to the server's IPv4 address"))
            << e.what();
    }
}

TEST(SpaPacket, FreshNoncesDiffer) {
    const SpaNonce a = FreshSpaNonce();
    const SpaNonce b = FreshSpaNonce();
    for (const SpaNonce* n : {&a, &b}) {
        ASSERT_EQ(n->randomDigits.size(), 16u);
        for (char c : n->randomDigits)
            EXPECT_TRUE(c >= '0' && c <= '9') << n->randomDigits;
        // The bound is a moment in November 2023, so a time left at zero fails, as does a machine
        // whose clock is set earlier.
        EXPECT_GT(n->unixTime, 1700000000);
    }
    // With evenly drawn digits and salt bytes, a chance match is about 1 in 10^16 or rarer. The
    // times are not compared, since both nonces may fall in the same second.
    EXPECT_NE(a.randomDigits, b.randomDigits);
    EXPECT_NE(a.salt, b.salt);
}

TEST(SecretBytes, TakingABufferWipesItAndAMoveLeavesNothingBehind) {
    std::string buffer("key material", 12);
    SecretBytes secret = SecretBytes::TakeFrom(buffer);
    EXPECT_EQ(buffer, std::string(12, '\0'));
    EXPECT_EQ(std::memcmp(secret.data(), "key material", 12), 0);
    SecretBytes moved = std::move(secret);
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(moved.size(), 12u);
    moved.wipe();
    // The bytes are read after the wipe, so wipe has to zero them in place and leave the memory
    // readable.
    EXPECT_EQ(std::memcmp(moved.data(), std::string(12, '\0').data(), 12), 0);
}

} // namespace
} // namespace tarrowin::test
