#include "spa/SpaCrypto.h"

#include <QByteArray>

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <random>

namespace tarrowin::test {
namespace {

SecretBytes Secret(const QByteArray& bytes) {
    std::string copy = bytes.toStdString();
    return SecretBytes::TakeFrom(copy);
}

QByteArray Hex(const Sha256Digest& digest) {
    return QByteArray(reinterpret_cast<const char*>(digest.data()), 32).toHex();
}

QByteArray RandomBytes(std::mt19937& random, int size) {
    QByteArray bytes(size, '\0');
    for (char& b : bytes)
        b = static_cast<char>(random());
    return bytes;
}

// RFC 4231, test cases 1, 2, 6 and 7 (the last two with a key longer than the block).
TEST(SpaCrypto, HmacSha256MatchesRfc4231) {
    const struct {
        QByteArray key;
        QByteArray data;
        const char* mac;
    } cases[] = {
        {QByteArray(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {QByteArray(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {QByteArray(131, '\xaa'),
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs "
         "to be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Hex(HmacSha256(Secret(c.key), c.data.toStdString())), c.mac) << c.data.constData();
}

// The key derivation and the cipher against OpenSSL's own EVP_BytesToKey and EVP AES-256-CBC, over
// keys of every allowed length and texts around the block size (the padding).
TEST(SpaCrypto, KeyDerivationAndCipherMatchOpenSslsEvp) {
    std::mt19937 random(7);
    for (int keyLength = 1; keyLength <= 32; ++keyLength) {
        const QByteArray password = RandomBytes(random, keyLength);
        std::array<unsigned char, 8> salt{};
        for (unsigned char& b : salt)
            b = static_cast<unsigned char>(random());
        unsigned char key[32];
        unsigned char iv[16];
        ASSERT_EQ(EVP_BytesToKey(EVP_aes_256_cbc(), EVP_md5(), salt.data(),
                                 reinterpret_cast<const unsigned char*>(password.constData()), keyLength, 1,
                                 key, iv),
                  32);
        const AesKeyAndIv derived = DeriveAesKeyAndIv(Secret(password), salt);
        ASSERT_EQ(QByteArray(reinterpret_cast<const char*>(derived.key.data()), 32),
                  QByteArray(reinterpret_cast<const char*>(key), 32));
        ASSERT_EQ(QByteArray(reinterpret_cast<const char*>(derived.iv.data()), 16),
                  QByteArray(reinterpret_cast<const char*>(iv), 16));
        for (const int size : {0, 1, 15, 16, 17, 31, 32, keyLength * 5}) {
            const QByteArray plain = RandomBytes(random, size);
            QByteArray expected(size + 16, '\0');
            int n = 0;
            int last = 0;
            EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
            ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv), 1);
            ASSERT_EQ(EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(expected.data()), &n,
                                        reinterpret_cast<const unsigned char*>(plain.constData()), size),
                      1);
            ASSERT_EQ(EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(expected.data()) + n, &last),
                      1);
            EVP_CIPHER_CTX_free(ctx);
            expected.truncate(n + last);
            EXPECT_EQ(QByteArray::fromStdString(Aes256CbcEncrypt(derived, plain.toStdString())), expected)
                << "key of " << keyLength << " bytes, " << size << " bytes of text";
        }
    }
}

TEST(SpaCrypto, Sha256OfKnownTexts) {
    // FIPS 180-2, appendix B.1 and B.2.
    EXPECT_EQ(Hex(Sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Hex(Sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

} // namespace
} // namespace tarrowin::test
