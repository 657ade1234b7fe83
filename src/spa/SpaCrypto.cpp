// The low-level AES, SHA-256 and MD5 functions are deprecated in OpenSSL 3 in favour of its EVP
// layer; they stay because EVP loads its providers and configuration first, which takes longer
// than a whole send, and they let a program link just these primitives statically.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "spa/SpaCrypto.h"

#include "common/Exception.h"

#include <openssl/aes.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <cerrno>
#include <cstring>

#include <sys/random.h>

namespace tarrowin {

namespace {

constexpr std::size_t kSha256Block = 64;

// Wipes a hash or key-schedule state when it goes.
template <class State> struct WipedState {
    State state{};
    ~WipedState() { WipeBytes(&state, sizeof state); }
};

} // namespace

Sha256Digest Sha256(std::string_view bytes) {
    Sha256Digest digest{};
    WipedState<SHA256_CTX> ctx;
    SHA256_Init(&ctx.state);
    SHA256_Update(&ctx.state, bytes.data(), bytes.size());
    SHA256_Final(digest.data(), &ctx.state);
    return digest;
}

Sha256Digest HmacSha256(const SecretBytes& key, std::string_view message) {
    // RFC 2104: a key longer than the block is hashed first; the key, padded with zeros to the
    // block, is XORed with ipad (0x36) and opad (0x5c).
    SecretBytes block(kSha256Block);
    if (key.size() > kSha256Block) {
        Sha256Digest hashed = Sha256({reinterpret_cast<const char*>(key.data()), key.size()});
        std::memcpy(block.data(), hashed.data(), hashed.size());
        WipeBytes(hashed.data(), hashed.size());
    } else if (!key.empty()) {
        std::memcpy(block.data(), key.data(), key.size());
    }
    SecretBytes pad(kSha256Block);
    Sha256Digest inner{};
    Sha256Digest digest{};
    WipedState<SHA256_CTX> ctx;
    for (std::size_t i = 0; i < kSha256Block; ++i)
        pad.data()[i] = block.data()[i] ^ 0x36;
    SHA256_Init(&ctx.state);
    SHA256_Update(&ctx.state, pad.data(), pad.size());
    SHA256_Update(&ctx.state, message.data(), message.size());
    SHA256_Final(inner.data(), &ctx.state);
    for (std::size_t i = 0; i < kSha256Block; ++i)
        pad.data()[i] = block.data()[i] ^ 0x5c;
    SHA256_Init(&ctx.state);
    SHA256_Update(&ctx.state, pad.data(), pad.size());
    SHA256_Update(&ctx.state, inner.data(), inner.size());
    SHA256_Final(digest.data(), &ctx.state);
    WipeBytes(inner.data(), inner.size());
    return digest;
}

AesKeyAndIv DeriveAesKeyAndIv(const SecretBytes& password, const std::array<unsigned char, 8>& salt) {
    AesKeyAndIv result;
    unsigned char derived[3 * MD5_DIGEST_LENGTH];
    WipedState<MD5_CTX> ctx;
    for (int i = 0; i < 3; ++i) {
        MD5_Init(&ctx.state);
        if (i > 0)
            MD5_Update(&ctx.state, derived + (i - 1) * MD5_DIGEST_LENGTH, MD5_DIGEST_LENGTH);
        MD5_Update(&ctx.state, password.data(), password.size());
        MD5_Update(&ctx.state, salt.data(), salt.size());
        MD5_Final(derived + i * MD5_DIGEST_LENGTH, &ctx.state);
    }
    std::memcpy(result.key.data(), derived, 32);
    std::memcpy(result.iv.data(), derived + 32, 16);
    WipeBytes(derived, sizeof derived);
    return result;
}

std::string Aes256CbcEncrypt(const AesKeyAndIv& keys, std::string_view plainText) {
    // PKCS#7: 1 to 16 bytes, each holding their count.
    const std::size_t padding = AES_BLOCK_SIZE - plainText.size() % AES_BLOCK_SIZE;
    std::string padded(plainText);
    padded.append(padding, static_cast<char>(padding));
    std::string cipherText(padded.size(), '\0');
    WipedState<AES_KEY> schedule;
    if (AES_set_encrypt_key(keys.key.data(), 256, &schedule.state) != 0)
        throw Exception(u"Single Packet Authorization: AES-256-CBC failed");
    unsigned char iv[AES_BLOCK_SIZE];
    std::memcpy(iv, keys.iv.data(), sizeof iv);
    AES_cbc_encrypt(reinterpret_cast<const unsigned char*>(padded.data()),
                    reinterpret_cast<unsigned char*>(cipherText.data()), padded.size(), &schedule.state, iv,
                    AES_ENCRYPT);
    WipeBuffer(padded);
    return cipherText;
}

void FillRandom(unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::getrandom(data, size, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw Exception(u"No random bytes could be had from the system.");
        }
        data += got;
        size -= static_cast<std::size_t>(got);
    }
}

} // namespace tarrowin
