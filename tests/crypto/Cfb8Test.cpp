// 8-bit cipher feedback over Blowfish against the published vector, with round trips, in-place work
// and a feedback register that carries over between calls.

#include "crypto/VectorFile.h"
#include "profiles/crypto/BlowfishCipher.h"

#include <gtest/gtest.h>
#include <random>

namespace tarrowin::test {
namespace {

std::uint8_t* Bytes(QByteArray& a) {
    return reinterpret_cast<std::uint8_t*>(a.data());
}
const std::uint8_t* Bytes(const QByteArray& a) {
    return reinterpret_cast<const std::uint8_t*>(a.constData());
}

void InitWith(TBlowfish& cipher, const TestVector& v) {
    const QByteArray key = v.Hex("Key"), iv = v.Hex("IV");
    cipher.Init(Bytes(key), static_cast<int>(key.size() * 8), Bytes(iv));
}

TEST(Cfb8, PublishedVector) {
    for (const auto& v : ReadVectorFile("crypto/blowfish_cfb8.txt")) {
        SCOPED_TRACE(v.Where());
        const QByteArray plain = v.Hex("In"), expected = v.Hex("Out");
        TBlowfish cipher;

        InitWith(cipher, v);
        QByteArray out(plain.size(), '\0');
        cipher.EncryptCFB8bit(Bytes(plain), Bytes(out), static_cast<std::size_t>(plain.size()));
        EXPECT_EQ(ToHex(out), ToHex(expected));

        InitWith(cipher, v);
        QByteArray back(out.size(), '\0');
        cipher.DecryptCFB8bit(Bytes(out), Bytes(back), static_cast<std::size_t>(out.size()));
        EXPECT_EQ(ToHex(back), ToHex(plain));

        InitWith(cipher, v);
        QByteArray inPlace = plain;
        cipher.EncryptCFB8bit(Bytes(inPlace), Bytes(inPlace), static_cast<std::size_t>(inPlace.size()));
        EXPECT_EQ(ToHex(inPlace), ToHex(expected));
        cipher.Reset();
        cipher.DecryptCFB8bit(Bytes(inPlace), Bytes(inPlace), static_cast<std::size_t>(inPlace.size()));
        EXPECT_EQ(ToHex(inPlace), ToHex(plain));
    }
}

TEST(Cfb8, RandomSizedChunksContinueTheFeedback) {
    for (const auto& v : ReadVectorFile("crypto/blowfish_cfb8.txt")) {
        SCOPED_TRACE(v.Where());
        const QByteArray plain = v.Hex("In"), expected = v.Hex("Out");
        std::mt19937 random(7);
        for (int round = 0; round < 20; ++round) {
            TBlowfish encryptor, decryptor;
            InitWith(encryptor, v);
            InitWith(decryptor, v);
            QByteArray cipherText = plain, recovered(plain.size(), '\0');
            qsizetype offset = 0;
            while (offset < plain.size()) {
                const auto n = std::min<qsizetype>(plain.size() - offset,
                                                   std::uniform_int_distribution<qsizetype>(0, 9)(random));
                encryptor.EncryptCFB8bit(Bytes(cipherText) + offset, Bytes(cipherText) + offset, n);
                decryptor.DecryptCFB8bit(Bytes(cipherText) + offset, Bytes(recovered) + offset, n);
                offset += n;
            }
            EXPECT_EQ(ToHex(cipherText), ToHex(expected));
            EXPECT_EQ(ToHex(recovered), ToHex(plain));
        }
    }
}

TEST(Cfb8, ZeroLengthLeavesTheRegisterAlone) {
    const auto v = ReadVectorFile("crypto/blowfish_cfb8.txt").front();
    TBlowfish cipher;
    InitWith(cipher, v);
    cipher.EncryptCFB8bit(nullptr, nullptr, 0);
    std::uint8_t iv[8];
    cipher.GetIV(iv);
    EXPECT_EQ(ToHex(QByteArray(reinterpret_cast<const char*>(iv), 8)), v.Get("IV"));
}

TEST(Cfb8, RegisterHoldsTheLastEightCipherBytes) {
    const auto v = ReadVectorFile("crypto/blowfish_cfb8.txt").front();
    const QByteArray plain = v.Hex("In"), expected = v.Hex("Out");
    TBlowfish cipher;
    InitWith(cipher, v);
    QByteArray out(plain.size(), '\0');
    cipher.EncryptCFB8bit(Bytes(plain), Bytes(out), static_cast<std::size_t>(plain.size()));
    std::uint8_t cv[8];
    cipher.GetIV(cv);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(cv), 8), expected.right(8));
}

} // namespace
} // namespace tarrowin::test
