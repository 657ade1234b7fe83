#include "profiles/crypto/BlockCiphers.h"

#include "common/SecureWipe.h"
#include "common/Utf16Le.h"
#include "profiles/crypto/Base64Coding.h"
#include "profiles/crypto/FeedbackModes.h"

#include <algorithm>
#include <memory>

namespace tarrowin {

namespace {

// Room for the code units that a Base64 text decodes to: 3 bytes per group of four, two per unit,
// and one more for an odd last byte.
std::size_t DecodedUnitsCapacity(std::size_t base64Size) {
    return base64Size / 4 * 3 / 2 + 1;
}

std::uint64_t LoadBigEndian64(const std::array<std::uint8_t, 8>& bytes) {
    std::uint64_t value = 0;
    for (std::uint8_t b : bytes)
        value = value << 8 | b;
    return value;
}

void StoreBigEndian64(std::uint64_t value, std::array<std::uint8_t, 8>& bytes) {
    for (int i = 7; i >= 0; --i, value >>= 8)
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
}

} // namespace

void TBlockCipher::ThrowNotInitialized() {
    throw EBlockCipher(u"Cipher not initialized");
}

std::u16string TBlockCipher::EncryptString(std::u16string_view text) {
    const auto size = static_cast<std::size_t>(2 * text.size());
    const auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    // Encrypted in place: no plain copy of the text is left behind.
    WriteUtf16Le(text, bytes.get());
    EncryptCFB8bit(bytes.get(), bytes.get(), size);
    std::u16string base64(Base64TextLength(size), u'\0');
    Base64EncodeTo(bytes.get(), size, base64.data());
    return base64;
}

template <typename View> std::size_t TBlockCipher::DecryptBase64To(View base64, char16_t* units) {
    // The bytes are decoded straight into the result's storage and decrypted there.
    auto* data = reinterpret_cast<std::uint8_t*>(units);
    const std::size_t count = Base64DecodeTo(base64, data) / 2; // an odd last byte is no whole code unit
    DecryptCFB8bit(data, data, static_cast<std::size_t>(2 * count));
    Utf16LeToNative(units, count);
    return count;
}

std::u16string TBlockCipher::DecryptString(std::u16string_view base64) {
    std::u16string text(DecodedUnitsCapacity(base64.size()), u'\0');
    text.resize(DecryptBase64To(base64, text.data()));
    return text;
}

SecretText TBlockCipher::DecryptSecret(std::string_view base64) {
    SecretText text = SecretText::WithCapacity(DecodedUnitsCapacity(base64.size()));
    text.resize(DecryptBase64To(base64, text.data()));
    return text;
}

void TBlockCipher64::Init(const std::uint8_t* key, int sizeBits, const std::uint8_t* iv) {
    if (initialized_)
        Burn();
    // Sizes are in bits and must be whole nibbles; below one byte there would be no key at all.
    if (sizeBits < 8 || sizeBits % 4 != 0 || sizeBits > GetMaxKeySize())
        throw ECipher(u"Invalid key size");
    initialized_ = true;
    ScheduleKey(key, sizeBits / 8);
    if (iv) {
        std::copy(iv, iv + IV.size(), IV.begin());
    } else {
        IV.fill(0);
        EncryptECB(IV.data(), IV.data());
    }
    Reset();
}

void TBlockCipher64::Burn() {
    SecureFill(IV.data(), IV.size(), 0xFF);
    SecureFill(CV.data(), CV.size(), 0xFF);
    initialized_ = false;
}

void TBlockCipher64::Reset() {
    CheckInitialized();
    CV = IV;
}

void TBlockCipher64::SetIV(const std::uint8_t* iv) {
    CheckInitialized();
    std::copy(iv, iv + IV.size(), IV.begin());
    Reset();
}

void TBlockCipher64::GetIV(std::uint8_t* iv) const {
    CheckInitialized();
    std::copy(CV.begin(), CV.end(), iv);
}

void TBlockCipher64::ResumeCFB8bit(const std::uint8_t* cipherBytes, std::size_t size) {
    CheckInitialized();
    std::uint64_t feedback = LoadBigEndian64(IV);
    for (std::size_t i = size < 8 ? 0 : size - 8; i < size; ++i)
        feedback = feedback << 8 | cipherBytes[i];
    StoreBigEndian64(feedback, CV);
}

void TBlockCipher64::EncryptCFB8bit(const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
    CheckInitialized();
    std::uint64_t feedback = LoadBigEndian64(CV);
    EncryptCfb8Bytes(feedback, in, out, size);
    StoreBigEndian64(feedback, CV);
}

void TBlockCipher64::DecryptCFB8bit(const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
    CheckInitialized();
    std::uint64_t feedback = LoadBigEndian64(CV);
    const auto keystream = [this](const std::uint8_t* windows, std::size_t count, std::uint8_t* bytes) {
        Cfb8KeystreamBytes(windows, count, bytes);
    };
    DecryptCfb8(keystream, feedback, in, out, size, DecryptThreads);
    StoreBigEndian64(feedback, CV);
}

} // namespace tarrowin
