#include "spa/SpaPacket.h"
#include "common/Text.h"
#include "crypto/VectorFile.h"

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
    ASSERT_GE(vectors.size(), 5u);
    for (const TestVector& v : vectors) {
        SpaRequest request;
        request.user = Utf16(v.Get("User"));
        request.allowAddress = Latin1(v.Ascii("Allow"));
        request.access = Latin1(v.Ascii("Access"));
        request.rijndaelKey = Secret(v.Hex("RijndaelKey"));
        request.hmacKey = Secret(v.Hex("HmacKey"));
        SpaNonce nonce;
        nonce.randomDigits = v.Ascii("Digits");
        const std::string salt = v.Hex("Salt");
        ASSERT_EQ(salt.size(), 8u) << v.Where();
        std::memcpy(nonce.salt.data(), salt.data(), 8);
        nonce.unixTime = std::stoll(v.Get("Time"));

        const std::string plain = SpaPlainText(request, nonce);
        EXPECT_EQ(plain, v.Ascii("PlainText")) << v.Where();
        const std::string packet = SealSpaPacket(plain, request, nonce.salt);
        EXPECT_EQ(packet, v.Ascii("Packet")) << v.Where();
        // The server refuses a packet that still begins with the Base64 of "Salted__", and a
        // Base64 "=" anywhere.
        EXPECT_FALSE(packet.starts_with("U2FsdGVkX1")) << v.Where();
        EXPECT_EQ(packet.find('='), std::string::npos) << v.Where();
    }
}

TEST(SpaPacket, FreshNoncesDiffer) {
    const SpaNonce a = FreshSpaNonce();
    const SpaNonce b = FreshSpaNonce();
    for (const SpaNonce* n : {&a, &b}) {
        ASSERT_EQ(n->randomDigits.size(), 16u);
        for (char c : n->randomDigits)
            EXPECT_TRUE(c >= '0' && c <= '9') << n->randomDigits;
        EXPECT_GT(n->unixTime, 1700000000);
    }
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
    EXPECT_EQ(std::memcmp(moved.data(), std::string(12, '\0').data(), 12), 0);
}

} // namespace
} // namespace tarrowin::test
