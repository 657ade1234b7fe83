#pragma once

#include "spa/SecretBytes.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace tarrowin {

// The primitives of the packet, on libcrypto's block cipher and digests.

using Sha256Digest = std::array<unsigned char, 32>;

Sha256Digest Sha256(std::string_view bytes);

// HMAC (RFC 2104) with SHA-256.
Sha256Digest HmacSha256(const SecretBytes& key, std::string_view message);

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
