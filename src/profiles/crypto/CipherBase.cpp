#include "profiles/crypto/CipherBase.h"

#include "profiles/crypto/SecureWipe.h"

#include <algorithm>
#include <vector>

namespace tarrowin {

namespace {

// Owns a buffer of key material and overwrites it with 0xFF before releasing it, on every path.
class KeyBuffer {
public:
    explicit KeyBuffer(std::size_t size) : bytes_(size) {}
    ~KeyBuffer() { SecureFill(bytes_.data(), bytes_.size(), 0xFF); }
    KeyBuffer(const KeyBuffer&) = delete;
    KeyBuffer& operator=(const KeyBuffer&) = delete;
    std::uint8_t* data() { return bytes_.data(); }

private:
    std::vector<std::uint8_t> bytes_;
};

} // namespace

void THash::UpdateStr(const QString& text) {
    // Two bytes per UTF-16 code unit, low byte first, in small chunks so that no copy of a password
    // outlives this call.
    std::uint8_t chunk[256];
    const QChar* units = text.constData();
    qsizetype left = text.size();
    while (left > 0) {
        const qsizetype n = std::min<qsizetype>(left, sizeof chunk / 2);
        for (qsizetype i = 0; i < n; ++i) {
            chunk[2 * i] = static_cast<std::uint8_t>(units[i].unicode() & 0xFF);
            chunk[2 * i + 1] = static_cast<std::uint8_t>(units[i].unicode() >> 8);
        }
        Update(chunk, static_cast<std::size_t>(2 * n));
        units += n;
        left -= n;
    }
    SecureFill(chunk, sizeof chunk, 0);
}

void TCipher::InitStr(const QString& key, const THashClass& hashType) {
    if (initialized_)
        Burn();
    try {
        KeyBuffer digest(static_cast<std::size_t>(hashType.hashSizeBits / 8));
        {
            const std::unique_ptr<THash> hash = hashType.create();
            // Final writes the instance's digest size; it must be the buffer's.
            if (hash->GetHashSize() != hashType.hashSizeBits)
                throw EHash(QStringLiteral("Hash size mismatch"));
            hash->Init();
            hash->UpdateStr(key);
            hash->Final(digest.data());
        }
        Init(digest.data(), std::min(GetMaxKeySize(), hashType.hashSizeBits), nullptr);
    } catch (...) {
        throw ECipher(QStringLiteral("Unable to allocate sufficient memory for hash digest"));
    }
}

} // namespace tarrowin
