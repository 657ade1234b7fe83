#pragma once

#include "common/Secret.h"

#include <string>

namespace tarrowin {

// A new key pair from the kernel's random source, of the sizes the server's own key generator
// makes: 32 bytes for the Rijndael key, 64 for the HMAC key.
struct SpaKeyPair {
    SecretBytes rijndaelKey;
    SecretBytes hmacKey;
};
SpaKeyPair GenerateSpaKeys();

// The key in Base64 with its "=" padding, as the server's access.conf writes it. The caller wipes
// the text (WipeBuffer) once it is used.
std::string KeyBase64(const SecretBytes& key);

} // namespace tarrowin
