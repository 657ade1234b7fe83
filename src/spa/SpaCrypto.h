#pragma once

#include "common/Secret.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace tarrowin {

// The primitives of the packet, on Nettle's block cipher and digests.

// The SHA-2 digests a packet's HMAC may be taken with.
enum class DigestKind { Sha256, Sha384, Sha512 };

// A SHA-2 digest: 32, 48 or 64 bytes.
class Digest {
public:
    explicit Digest(DigestKind kind);
    unsigned char* data() { return bytes_.data(); }
    const unsigned char* data() const { return bytes_.data(); }
    std::size_t size() const { return size_; }
    std::string_view bytes() const { return {reinterpret_cast<const char*>(bytes_.data()), size_}; }

private:
    std::array<unsigned char, 64> bytes_{};
    std::size_t size_;
};

Digest Sha2(DigestKind kind, std::string_view bytes);

// HMAC (RFC 2104) over one of the SHA-2 digests.
Digest Hmac(DigestKind kind, const SecretBytes& key, std::string_view message);

inline Digest Sha256(std::string_view bytes) {
    return Sha2(DigestKind::Sha256, bytes);
}
inline Digest HmacSha256(const SecretBytes& key, std::string_view message) {
    return Hmac(DigestKind::Sha256, key, message);
}

// A key and IV for AES-256-CBC as OpenSSL's EVP_BytesToKey derives them with MD5, one round and a
// salt: D1 = MD5(password | salt), Di = MD5(D(i-1) | password | salt); the key is the first 32
// bytes of D1 | D2 | D3, the IV the 16 after.
struct AesKeyAndIv {
    SecretBytes key{32};
    SecretBytes iv{16};
};
AesKeyAndIv DeriveAesKeyAndIv(const SecretBytes& password, const std::array<unsigned char, 8>& salt);

// AES-256-CBC with PKCS#7 padding.
std::string Aes256CbcEncrypt(const AesKeyAndIv& keys, std::string_view plainText);

// Random bytes from the kernel's random source (getrandom); throws Exception when there are none.
void FillRandom(unsigned char* data, std::size_t size);

} // namespace tarrowin
