#include "spa/SpaKeys.h"

#include "spa/SpaPacket.h"

namespace tarrowin {

SpaKeyPair GenerateSpaKeys() {
    SpaKeyPair keys{SecretBytes(32), SecretBytes(64)};
    FillRandom(keys.rijndaelKey.data(), keys.rijndaelKey.size());
    FillRandom(keys.hmacKey.data(), keys.hmacKey.size());
    return keys;
}

QByteArray KeyBase64(const SecretBytes& key) {
    // Encoded straight from the key's own bytes: no second copy of the key is left behind.
    const QByteArray view = QByteArray::fromRawData(reinterpret_cast<const char*>(key.data()),
                                                    static_cast<qsizetype>(key.size()));
    return view.toBase64();
}

} // namespace tarrowin
