#include "profiles/crypto/CipherBase.h"

#include "common/SecureWipe.h"
#include "common/Utf16Le.h"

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

void THash::UpdateStr(std::u16string_view text) {
    // In small chunks, so that no copy of a password outlives this call.
    std::uint8_t chunk[256];
    for (std::size_t done = 0; done < text.size();) {
        const std::size_t n = std::min<std::size_t>(text.size() - done, sizeof chunk / 2);
        WriteUtf16Le(text.substr(done, n), chunk);
        Update(chunk, static_cast<std::size_t>(2 * n));
        done += n;
    }
    SecureFill(chunk, sizeof chunk, 0);
}

void TCipher::InitStr(std::u16string_view key, const THashClass& hashType) {
    if (initialized_)
        Burn();
    try {
        KeyBuffer digest(static_cast<std::size_t>(hashType.hashSizeBits / 8));
        {
            const std::unique_ptr<THash> hash = hashType.create();
            // Final writes the instance's digest size; it must be the buffer's.
            if (hash->GetHashSize() != hashType.hashSizeBits)
                throw EHash(u"Hash size mismatch");
            hash->Init();
            hash->UpdateStr(key);
            hash->Final(digest.data());
        }
        Init(digest.data(), std::min(GetMaxKeySize(), hashType.hashSizeBits), nullptr);
    } catch (...) {
        throw ECipher(u"Unable to allocate sufficient memory for hash digest");
    }
}

} // namespace tarrowin
