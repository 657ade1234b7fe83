/*
 * Checks the SPA code's HMAC, SHA-2, key derivation and AES-256-CBC in two ways: against published
 * answers, and against OpenSSL run on the same input. Digests are compared as lower-case hex, so a
 * failure prints readable text. Random input comes from generators with fixed seeds, so a run
 * repeats the same keys, salts and texts; an extra draw in the middle shifts the input of what
 * follows. The cipher test encrypts with the key and IV that the code under test derived, once
 * they were found equal to OpenSSL's.
 */
#include "spa/SpaCrypto.h"
#include "support/TestText.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <gtest/gtest.h>

#include <iterator>
#include <random>

namespace tarrowin::test {
namespace {

// TakeFrom wipes the buffer it is given, so it gets a copy: the tests use the same string again
// afterwards, as a key for OpenSSL or for the next digest.
SecretBytes Secret(const std::string& bytes) {
    std::string copy = bytes;
    return SecretBytes::TakeFrom(copy);
}

// The length comes from the digest itself, so results of 32, 48 and 64 bytes all pass through
// here, and one of the wrong length shows up as a mismatch.
std::string Hex(const Digest& digest) {
    return ToHexLower(std::string(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// The order matters: the index of a digest here also picks its result in mac[] and its OpenSSL
// counterpart in theirs[], so a change here must be made in both of those too.
constexpr DigestKind kDigests[] = {DigestKind::Sha256, DigestKind::Sha384, DigestKind::Sha512};

// Each byte keeps the low eight bits of one draw, so n bytes advance the generator n times and
// size 0 draws nothing. Zero bytes can come up, which tests that keys and texts are handled by
// length and not as C strings.
std::string RandomBytes(std::mt19937& random, int size) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    for (char& b : bytes)
        b = static_cast<char>(random());
    return bytes;
}

// RFC 4231, test cases 1, 2, 6 and 7 (the last two with a key longer than the block of each
// digest), for HMAC-SHA-256, -384 and -512.
TEST(SpaCrypto, HmacMatchesRfc4231) {
    // The three results of a case stand in the order of kDigests. A SHA-512 result is 128 hex
    // digits, written as two adjacent literals that form one string.
    const struct {
        std::string key;
        std::string data;
        const char* mac[3];
    } cases[] = {
        {std::string(20, '\x0b'),
         "Hi There",
         {"b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
          "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6",
          "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4"
          "be9d914eeb61f1702e696c203a126854"}},
        {"Jefe",
         "what do ya want for nothing?",
         {"5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
          "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649",
          "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fd"
          "caeab1a34d4a6b4b636e070a38bce737"}},
        {std::string(131, '\xaa'),
         "Test Using Larger Than Block-Size Key - Hash Key First",
         {"60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
          "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952",
          "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e52"
          "95e64f73f63f0aec8b915a985d786598"}},
        {std::string(131, '\xaa'),
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs "
         "to be hashed before being used by the HMAC algorithm.",
         {"9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
          "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e799176d3860e6110c46523e",
          "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15"
          "134676fb6de0446065c97440fa8c6a58"}},
    };
    for (const auto& c : cases) {
        for (std::size_t i = 0; i < std::size(kDigests); ++i)
            EXPECT_EQ(Hex(Hmac(kDigests[i], Secret(c.key), c.data)), c.mac[i])
                << c.data.data() << ", digest " << i;
        // HmacSha256 has to agree with the general function, so it is held to the same first
        // result.
        EXPECT_EQ(Hex(HmacSha256(Secret(c.key), c.data)), c.mac[0]);
    }
}

// HMAC against OpenSSL's, with keys on both sides of each digest's block (64 bytes for SHA-256, 128
// for SHA-384 and SHA-512) and messages of many lengths.
TEST(SpaCrypto, HmacMatchesOpenSslsOverKeysAroundTheBlockSize) {
    const EVP_MD* const theirs[] = {EVP_sha256(), EVP_sha384(), EVP_sha512()};
    std::mt19937 random(11);
    for (std::size_t i = 0; i < std::size(kDigests); ++i) {
        // The lengths lie just below, on and just above 64 and 128. With SHA-256 a key of 64 bytes
        // fills the block exactly, while one of 65 is first hashed down to 32 bytes; with the two
        // larger digests that change comes between 128 and 129. Length 0 tests the empty key.
        for (const int keyLength : {0, 1, 32, 63, 64, 65, 127, 128, 129, 200}) {
            const std::string key = RandomBytes(random, keyLength);
            // The remainder gives lengths from 0 to 299, so a message may be empty or run over
            // more than two blocks of the larger digests.
            const std::string message = RandomBytes(random, static_cast<int>(random() % 300));
            unsigned char expected[EVP_MAX_MD_SIZE];
            unsigned int expectedSize = 0;
            // ASSERT ends the test if OpenSSL fails, because expected would then hold nothing to
            // compare with. On success expectedSize is 32, 48 or 64, and just that part of the
            // buffer is compared.
            ASSERT_NE(HMAC(theirs[i], key.data(), keyLength,
                           reinterpret_cast<const unsigned char*>(message.data()),
                           static_cast<std::size_t>(message.size()), expected, &expectedSize),
                      nullptr);
            EXPECT_EQ(Hex(Hmac(kDigests[i], Secret(key), message)),
                      ToHexLower(std::string(reinterpret_cast<const char*>(expected), expectedSize)))
                << "digest " << i << ", key of " << keyLength << " bytes";
        }
    }
}

// The key derivation and the cipher against OpenSSL's own EVP_BytesToKey and EVP AES-256-CBC, over
// keys of every allowed length and texts around the block size (the padding).
TEST(SpaCrypto, KeyDerivationAndCipherMatchOpenSslsEvp) {
    std::mt19937 random(7);
    for (int keyLength = 1; keyLength <= 32; ++keyLength) {
        const std::string password = RandomBytes(random, keyLength);
        std::array<unsigned char, 8> salt{};
        for (unsigned char& b : salt)
            b = static_cast<unsigned char>(random());
        unsigned char key[32];
        unsigned char iv[16];
        // The return value is the length of the key, so 32 means both success and a full key. MD5
        // gives 16 bytes a round, so the 48 bytes of key and IV take three chained hashes: the
        // first two make the key and the third the IV.
        ASSERT_EQ(EVP_BytesToKey(EVP_aes_256_cbc(), EVP_md5(), salt.data(),
                                 reinterpret_cast<const unsigned char*>(password.data()), keyLength, 1, key,
                                 iv),
                  32);
        // Key and IV are asserted rather than expected: if either were wrong, the cipher
        // comparisons below would fail as well and hide the cause.
        const AesKeyAndIv derived = DeriveAesKeyAndIv(Secret(password), salt);
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(derived.key.data()), 32),
                  std::string(reinterpret_cast<const char*>(key), 32));
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(derived.iv.data()), 16),
                  std::string(reinterpret_cast<const char*>(iv), 16));
        // Padding always adds 1 to 16 bytes: 15 bytes become 16, but 16 become 32, and an empty
        // text still gives one whole block. The last size grows with the key, from 5 to 160 bytes.
        for (const int size : {0, 1, 15, 16, 17, 31, 32, keyLength * 5}) {
            const std::string plain = RandomBytes(random, size);
            // The 16 extra bytes cover the largest padding. For 17 bytes of text, 33 are reserved,
            // EncryptUpdate writes 16, EncryptFinal another 16, and the resize below leaves 32.
            std::string expected(size + 16, '\0');
            int n = 0;
            int last = 0;
            EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
            ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv), 1);
            ASSERT_EQ(EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(expected.data()), &n,
                                        reinterpret_cast<const unsigned char*>(plain.data()), size),
                      1);
            // The final block goes right behind the n bytes already written; n is still 0 when the
            // text is shorter than a block.
            ASSERT_EQ(EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(expected.data()) + n, &last),
                      1);
            EVP_CIPHER_CTX_free(ctx);
            expected.resize(static_cast<std::size_t>(n + last));
            EXPECT_EQ(Aes256CbcEncrypt(derived, plain), expected)
                << "key of " << keyLength << " bytes, " << size << " bytes of text";
        }
    }
}

// FIPS 180-2, appendices B.1, B.2, C.1 (SHA-512, "abc"), C.2, D.1 (SHA-384, "abc") and D.2.
TEST(SpaCrypto, Sha2OfKnownTexts) {
    // This text is 112 bytes long. SHA-384 and SHA-512 append at least one padding byte and a
    // 16-byte length, which makes 129 and no longer fits in one block of 128, so a second block is
    // needed.
    const char* const twoBlocks512 =
        "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopq"
        "klmnopqrlmnopqrsmnopqrstnopqrstu";
    const struct {
        DigestKind kind;
        const char* text;
        const char* digest;
    } cases[] = {
        {DigestKind::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {DigestKind::Sha256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {DigestKind::Sha384, "abc",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {DigestKind::Sha384, twoBlocks512,
         "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
        {DigestKind::Sha512, "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
         "454d4423643ce80e2a9ac94fa54ca49f"},
        {DigestKind::Sha512, twoBlocks512,
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433a"
         "c7d329eeb6dd26545e96e55b874be909"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Hex(Sha2(c.kind, c.text)), c.digest) << c.text;
    // cases[0] has to stay the SHA-256 of "abc", since the expected value is taken from it by
    // position.
    EXPECT_EQ(Hex(Sha256("abc")), cases[0].digest);
}

} // namespace
} // namespace tarrowin::test
