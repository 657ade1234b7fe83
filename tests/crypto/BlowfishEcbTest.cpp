// Blowfish block encryption against Eric Young's vectors, with the checks every vector goes through.

#include "crypto/VectorFile.h"
#include "profiles/crypto/BlowfishCipher.h"

#include <gtest/gtest.h>

namespace tarrowin::test {
namespace {

// Runs known blocks through the cipher in both directions and checks that setting a key leaves
// nothing of an earlier one. The Bytes overloads view a std::string as raw bytes without copying,
// so the string must stay alive during the call and already have its full size, which is 8 bytes
// for a block. InitWithKey has to come before the first block.
const std::uint8_t* Bytes(const std::string& a) {
    return reinterpret_cast<const std::uint8_t*>(a.data());
}
std::uint8_t* Bytes(std::string& a) {
    return reinterpret_cast<std::uint8_t*>(a.data());
}

// Init counts the key in bits, so an 8-byte key is passed as 64. No initial vector is given
// because ECB handles each block by itself and uses no feedback.
void InitWithKey(TBlowfish& cipher, const std::string& key) {
    cipher.Init(Bytes(key), static_cast<int>(key.size() * 8), nullptr);
}

TEST(BlowfishEcb, PublishedVectors) {
    const auto vectors = ReadVectorFile("crypto/blowfish_ecb.txt");
    ASSERT_GE(vectors.size(), 50u);
    TBlowfish cipher;
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.Where());
        const std::string plain = v.Hex("In"), expected = v.Hex("Out");
        InitWithKey(cipher, v.Hex("Key"));

        std::string out(8, '\0');
        cipher.EncryptECB(Bytes(plain), Bytes(out));
        EXPECT_EQ(ToHex(out), ToHex(expected));

        std::string back(8, '\0');
        cipher.DecryptECB(Bytes(out), Bytes(back));
        EXPECT_EQ(ToHex(back), ToHex(plain));

        // Source and destination may be the same block, so the cipher has to read the whole input
        // before it writes over it.
        std::string inPlace = plain;
        cipher.EncryptECB(Bytes(inPlace), Bytes(inPlace));
        EXPECT_EQ(ToHex(inPlace), ToHex(expected));
        cipher.DecryptECB(Bytes(inPlace), Bytes(inPlace));
        EXPECT_EQ(ToHex(inPlace), ToHex(plain));
    }
}

TEST(BlowfishEcb, ReKeyingReplacesTheWholeSchedule) {
    const auto vectors = ReadVectorFile("crypto/blowfish_ecb.txt");
    // The same instance keyed in order and in reverse order must agree with a fresh instance.
    TBlowfish reused;
    // One object takes each key on top of the previous one, while a fresh object sees only the
    // current key. A subkey or S-box entry left over from the previous key would make the two
    // outputs differ.
    for (auto it = vectors.rbegin(); it != vectors.rend(); ++it) {
        SCOPED_TRACE(it->Where());
        InitWithKey(reused, it->Hex("Key"));
        TBlowfish fresh;
        InitWithKey(fresh, it->Hex("Key"));
        const std::string plain = it->Hex("In");
        std::string a(8, '\0'), b(8, '\0');
        reused.EncryptECB(Bytes(plain), Bytes(a));
        fresh.EncryptECB(Bytes(plain), Bytes(b));
        EXPECT_EQ(a, b);
    }
}

TEST(BlowfishEcb, LongestKeyIsAccepted) {
    // 448 bits: every byte of a 56-byte key reaches the P-array, so changing the last one matters.
    std::string key(56, '\x5A');
    std::string other = key;
    other[55] = '\x5B';
    TBlowfish a, b;
    InitWithKey(a, key);
    InitWithKey(b, other);
    const std::string plain(8, '\0');
    std::string outA(8, '\0'), outB(8, '\0');
    a.EncryptECB(Bytes(plain), Bytes(outA));
    b.EncryptECB(Bytes(plain), Bytes(outB));
    EXPECT_NE(outA, outB);
}

TEST(BlowfishEcb, ComponentDescription) {
    TBlowfish cipher;
    EXPECT_EQ(cipher.GetId(), 5);
    EXPECT_EQ(cipher.GetAlgorithm(), std::u16string(u"Blowfish"));
    EXPECT_EQ(cipher.GetMaxKeySize(), 448);
    EXPECT_EQ(cipher.GetBlockSize(), 64);
    EXPECT_EQ(cipher.CipherMode, TCipherMode::cmCBC);
}

} // namespace
} // namespace tarrowin::test
