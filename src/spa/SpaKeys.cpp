#include "spa/SpaKeys.h"

#include "spa/SpaBase64.h"
#include "spa/SpaCrypto.h"

namespace tarrowin {

SpaKeyPair GenerateSpaKeys() {
    SpaKeyPair keys{SecretBytes(32), SecretBytes(64)};
    FillRandom(keys.rijndaelKey.data(), keys.rijndaelKey.size());
    FillRandom(keys.hmacKey.data(), keys.hmacKey.size());
    return keys;
}

std::string KeyBase64(const SecretBytes& key) {
    // Encoded straight from the key's own bytes: no second copy of the key is left behind.
    return Base64Encode({reinterpret_cast<const char*>(key.data()), key.size()}, true);
}

} // namespace tarrowin
