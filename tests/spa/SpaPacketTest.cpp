#include "spa/SpaPacket.h"
#include "crypto/VectorFile.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tarrowin::test {
namespace {

SecretBytes Secret(const QByteArray& bytes) {
    QByteArray copy(bytes.constData(), bytes.size());
    return SecretBytes::TakeFrom(copy);
}

TEST(SpaPacket, MatchesTheIndependentImplementation) {
    const std::vector<TestVector> vectors = ReadVectorFile("spa/spa_packets.txt");
    ASSERT_GE(vectors.size(), 5u);
    for (const TestVector& v : vectors) {
        SpaRequest request;
        request.user = QString::fromStdString(v.Get("User"));
        request.allowAddress = QString::fromLatin1(v.Ascii("Allow"));
        request.access = QString::fromLatin1(v.Ascii("Access"));
        request.rijndaelKey = Secret(v.Hex("RijndaelKey"));
        request.hmacKey = Secret(v.Hex("HmacKey"));
        SpaNonce nonce;
        nonce.randomDigits = v.Ascii("Digits");
        const QByteArray salt = v.Hex("Salt");
        ASSERT_EQ(salt.size(), 8) << v.Where();
        std::memcpy(nonce.salt.data(), salt.constData(), 8);
        nonce.unixTime = std::stoll(v.Get("Time"));

        const QByteArray plain = SpaPlainText(request, nonce);
        EXPECT_EQ(plain, v.Ascii("PlainText")) << v.Where();
        const QByteArray packet = SealSpaPacket(plain, request, nonce.salt);
        EXPECT_EQ(packet, v.Ascii("Packet")) << v.Where();
        // The server refuses a packet that still begins with the Base64 of "Salted__", and a
        // Base64 "=" anywhere.
        EXPECT_FALSE(packet.startsWith("U2FsdGVkX1")) << v.Where();
        EXPECT_FALSE(packet.contains('=')) << v.Where();
    }
}

TEST(SpaPacket, FreshNoncesDiffer) {
    const SpaNonce a = FreshSpaNonce();
    const SpaNonce b = FreshSpaNonce();
    for (const SpaNonce* n : {&a, &b}) {
        ASSERT_EQ(n->randomDigits.size(), 16);
        for (char c : n->randomDigits)
            EXPECT_TRUE(c >= '0' && c <= '9') << n->randomDigits.constData();
        EXPECT_GT(n->unixTime, 1700000000);
    }
    EXPECT_NE(a.randomDigits, b.randomDigits);
    EXPECT_NE(a.salt, b.salt);
}

TEST(SecretBytes, TakingABufferWipesItAndAMoveLeavesNothingBehind) {
    QByteArray buffer("key material", 12);
    SecretBytes secret = SecretBytes::TakeFrom(buffer);
    EXPECT_EQ(buffer, QByteArray(12, '\0'));
    EXPECT_EQ(std::memcmp(secret.data(), "key material", 12), 0);
    SecretBytes moved = std::move(secret);
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(moved.size(), 12u);
    moved.wipe();
    EXPECT_EQ(std::memcmp(moved.data(), QByteArray(12, '\0').constData(), 12), 0);
}

} // namespace
} // namespace tarrowin::test
