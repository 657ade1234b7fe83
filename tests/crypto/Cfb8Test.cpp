// 8-bit cipher feedback over Blowfish against the published vector, with round trips, in-place work
// and a feedback register that carries over between calls; and the decryption that computes several
// blocks at once, split between threads, against the mode done one block at a time.

#include "crypto/VectorFile.h"
#include "profiles/crypto/BlowfishCipher.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>

namespace tarrowin::test {
namespace {

// Compares the byte-wise feedback mode with a vector file and with a plain model of the mode built
// on EncryptECB. The cipher object carries an 8-byte register from call to call: Init loads it
// with the IV, encrypting and decrypting shift cipher bytes into it, Reset puts the IV back and
// GetIV reads its present content. Passes over the same data therefore need a new Init or a Reset
// between them. The last test repeats the decryption under several thread splits, which must
// change neither the output nor the register.
std::uint8_t* Bytes(std::string& a) {
    return reinterpret_cast<std::uint8_t*>(a.data());
}
const std::uint8_t* Bytes(const std::string& a) {
    return reinterpret_cast<const std::uint8_t*>(a.data());
}

// Sets the key and the starting register together, so calling it again begins a new message
// whatever the object did before.
void InitWith(TBlowfish& cipher, const TestVector& v) {
    const std::string key = v.Hex("Key"), iv = v.Hex("IV");
    cipher.Init(Bytes(key), static_cast<int>(key.size() * 8), Bytes(iv));
}

TEST(Cfb8, PublishedVector) {
    for (const auto& v : ReadVectorFile("crypto/blowfish_cfb8.txt")) {
        SCOPED_TRACE(v.Where());
        const std::string plain = v.Hex("In"), expected = v.Hex("Out");
        TBlowfish cipher;

        InitWith(cipher, v);
        std::string out(plain.size(), '\0');
        cipher.EncryptCFB8bit(Bytes(plain), Bytes(out), static_cast<std::size_t>(plain.size()));
        EXPECT_EQ(ToHex(out), ToHex(expected));

        // The encryption above left cipher bytes in the register, so decryption has to start again
        // from the IV.
        InitWith(cipher, v);
        std::string back(out.size(), '\0');
        cipher.DecryptCFB8bit(Bytes(out), Bytes(back), static_cast<std::size_t>(out.size()));
        EXPECT_EQ(ToHex(back), ToHex(plain));

        InitWith(cipher, v);
        std::string inPlace = plain;
        cipher.EncryptCFB8bit(Bytes(inPlace), Bytes(inPlace), static_cast<std::size_t>(inPlace.size()));
        EXPECT_EQ(ToHex(inPlace), ToHex(expected));
        // Reset returns to the IV given to Init and keeps the key, which is enough to decrypt what
        // this object has just encrypted.
        cipher.Reset();
        cipher.DecryptCFB8bit(Bytes(inPlace), Bytes(inPlace), static_cast<std::size_t>(inPlace.size()));
        EXPECT_EQ(ToHex(inPlace), ToHex(plain));
    }
}

TEST(Cfb8, RandomSizedChunksContinueTheFeedback) {
    for (const auto& v : ReadVectorFile("crypto/blowfish_cfb8.txt")) {
        SCOPED_TRACE(v.Where());
        const std::string plain = v.Hex("In"), expected = v.Hex("Out");
        std::mt19937 random(7);
        for (int round = 0; round < 20; ++round) {
            TBlowfish encryptor, decryptor;
            InitWith(encryptor, v);
            InitWith(decryptor, v);
            std::string cipherText = plain, recovered(plain.size(), '\0');
            std::ptrdiff_t offset = 0;
            while (offset < plain.size()) {
                // Chunks hold 0 to 9 bytes, so they can be empty, shorter than the 8-byte register
                // or longer than it. An empty chunk leaves offset unchanged and the loop draws
                // again.
                const auto n = std::min<std::ptrdiff_t>(
                    plain.size() - offset, std::uniform_int_distribution<std::ptrdiff_t>(0, 9)(random));
                // Encryption comes first and works in place, so the decryptor reads finished
                // cipher bytes from the same position. Each of the two objects advances its own
                // register.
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
    // With a length of 0 neither pointer may be followed, so null is passed for both.
    cipher.EncryptCFB8bit(nullptr, nullptr, 0);
    std::uint8_t iv[8];
    cipher.GetIV(iv);
    EXPECT_EQ(ToHex(std::string(reinterpret_cast<const char*>(iv), 8)), v.Get("IV"));
}

TEST(Cfb8, RegisterHoldsTheLastEightCipherBytes) {
    const auto v = ReadVectorFile("crypto/blowfish_cfb8.txt").front();
    const std::string plain = v.Hex("In"), expected = v.Hex("Out");
    TBlowfish cipher;
    InitWith(cipher, v);
    std::string out(plain.size(), '\0');
    cipher.EncryptCFB8bit(Bytes(plain), Bytes(out), static_cast<std::size_t>(plain.size()));
    std::uint8_t cv[8];
    cipher.GetIV(cv);
    // After 8 or more bytes nothing of the IV is left in the register. The vector must be at least
    // that long, or the start of the substring would wrap around.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cv), 8), expected.substr(expected.size() - 8));
}

// Encryption in the mode as published, one block encryption per byte.
std::string EncryptOneBlockAtATime(TBlowfish& cipher, const std::uint8_t* iv, const std::string& in) {
    std::uint8_t reg[8], block[8];
    std::copy(iv, iv + 8, reg);
    std::string out(in.size(), '\0');
    // Each step encrypts the register, takes only the first byte of the result as key stream and
    // shifts the new cipher byte in at the end. The register is a local copy and EncryptECB leaves
    // the cipher's own one alone, so the caller's object still stands at its IV afterwards.
    for (std::ptrdiff_t i = 0; i < in.size(); ++i) {
        cipher.EncryptECB(reg, block);
        out[i] = static_cast<char>(in[i] ^ block[0]);
        // The ranges overlap, which std::copy allows here because the destination starts before
        // the source.
        std::copy(reg + 1, reg + 8, reg);
        reg[7] = static_cast<std::uint8_t>(out[i]);
    }
    return out;
}

TEST(Cfb8, EveryLengthAndAlignmentMatchesOneBlockAtATime) {
    std::mt19937 random(12);
    auto byte = [&] { return static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random)); };
    // How the decryption may be split: one thread; or up to three, with stretches as short as one byte.
    const Cfb8Threads splits[] = {{1, 1}, {3, 1}, {3, 700}};
    for (int round = 0; round < 100; ++round) {
        // Every short length, then lengths up to several thousand bytes.
        const std::ptrdiff_t size =
            round < 40 ? round : std::uniform_int_distribution<std::ptrdiff_t>(0, 5000)(random);
        const std::ptrdiff_t offset = round % 8; // where the text starts within its buffer
        // 1 to 56 bytes make 8 to 448 bits, so the shortest and the longest key can both come up.
        std::string key(std::uniform_int_distribution<std::ptrdiff_t>(1, 56)(random), '\0'), iv(8, '\0');
        std::generate(key.begin(), key.end(), byte);
        std::generate(iv.begin(), iv.end(), byte);
        std::string text(size, '\0');
        std::generate(text.begin(), text.end(), byte);
        SCOPED_TRACE(testing::Message()
                     << "round " << round << ", " << size << " bytes at offset " << offset);

        TBlowfish cipher;
        cipher.Init(Bytes(key), static_cast<int>(key.size() * 8), Bytes(iv));
        const std::string cipherText = EncryptOneBlockAtATime(cipher, Bytes(iv), text);

        std::string encrypted(offset + size, '\0');
        cipher.EncryptCFB8bit(Bytes(text), Bytes(encrypted) + offset, static_cast<std::size_t>(size));
        ASSERT_EQ(encrypted.substr(static_cast<std::size_t>(offset)), cipherText);

        for (const Cfb8Threads& split : splits) {
            SCOPED_TRACE(testing::Message() << "up to " << split.maxThreads << " threads");
            cipher.DecryptThreads = split;
            // The pass before moved the register. Without the Reset the first 8 bytes would come
            // out wrong; later ones depend only on the 8 cipher bytes before them.
            cipher.Reset();
            std::string buffer = std::string(offset, '\0') + cipherText, out(offset + size, '\0');
            cipher.DecryptCFB8bit(Bytes(buffer) + offset, Bytes(out) + offset,
                                  static_cast<std::size_t>(size));
            ASSERT_EQ(out.substr(static_cast<std::size_t>(offset)), text);
            std::uint8_t cv[8];
            cipher.GetIV(cv);
            // A text shorter than 8 bytes leaves part of the IV in the register. After 3 bytes it
            // holds the last 5 IV bytes and then the 3 cipher bytes, which is what the joined
            // string gives from index 3 on.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(cv), 8),
                      (iv + cipherText).substr(iv.size() + cipherText.size() - 8));

            cipher.Reset();
            // In place, each decrypted byte overwrites a cipher byte that the following 8 steps
            // need as feedback. The decryption must keep those bytes aside, also where one
            // thread's stretch borders on another's.
            cipher.DecryptCFB8bit(Bytes(buffer) + offset, Bytes(buffer) + offset,
                                  static_cast<std::size_t>(size));
            ASSERT_EQ(buffer.substr(static_cast<std::size_t>(offset)), text) << "in place";
        }
    }
}

} // namespace
} // namespace tarrowin::test
