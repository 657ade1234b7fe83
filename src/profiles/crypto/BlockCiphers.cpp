#include "profiles/crypto/BlockCiphers.h"

#include "profiles/crypto/Base64Coding.h"
#include "profiles/crypto/FeedbackModes.h"
#include "profiles/crypto/SecureWipe.h"

#include <algorithm>

namespace tarrowin {

namespace {

// The cipher text arrives as UTF-16 but Base64 is 8-bit: ASCII stays as it is and every other code
// unit becomes '?', as the default ANSI conversion does for characters a code page lacks. Mapping
// all of them alike (rather than any code page's best-fit choice) keeps the result the same on
// every machine; none of them is a Base64 digit, and the encoder never writes one.
QByteArray ToAnsi(const QString& text) {
    QByteArray bytes(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        bytes[i] = unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    return bytes;
}

} // namespace

void TBlockCipher::CheckInitialized() const {
    if (!initialized_)
        throw EBlockCipher(QStringLiteral("Cipher not initialized"));
}

QString TBlockCipher::EncryptString(const QString& text) {
    QByteArray bytes(2 * text.size(), Qt::Uninitialized);
    auto* data = reinterpret_cast<std::uint8_t*>(bytes.data());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        data[2 * i] = static_cast<std::uint8_t>(unit & 0xFF);
        data[2 * i + 1] = static_cast<std::uint8_t>(unit >> 8);
    }
    EncryptCFB8bit(data, data, static_cast<std::size_t>(bytes.size()));
    return QString::fromLatin1(Base64Encode(bytes));
}

QString TBlockCipher::DecryptString(const QString& base64) {
    QByteArray bytes = Base64Decode(ToAnsi(base64));
    bytes.truncate(bytes.size() / 2 * 2); // an odd last byte is no whole code unit
    auto* data = reinterpret_cast<std::uint8_t*>(bytes.data());
    DecryptCFB8bit(data, data, static_cast<std::size_t>(bytes.size()));
    QString text(bytes.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8));
    SecureFill(data, static_cast<std::size_t>(bytes.size()), 0);
    return text;
}

void TBlockCipher64::Init(const std::uint8_t* key, int sizeBits, const std::uint8_t* iv) {
    if (initialized_)
        Burn();
    // Sizes are in bits and must be whole nibbles; below one byte there would be no key at all.
    if (sizeBits < 8 || sizeBits % 4 != 0 || sizeBits > GetMaxKeySize())
        throw ECipher(QStringLiteral("Invalid key size"));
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

void TBlockCipher64::EncryptCFB8bit(const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
    CheckInitialized();
    EncryptCfb8([this](const std::uint8_t* i, std::uint8_t* o) { EncryptECB(i, o); }, CV, in, out, size);
}

void TBlockCipher64::DecryptCFB8bit(const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
    CheckInitialized();
    DecryptCfb8([this](const std::uint8_t* i, std::uint8_t* o) { EncryptECB(i, o); }, CV, in, out, size);
}

} // namespace tarrowin
