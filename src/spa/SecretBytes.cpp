#include "spa/SecretBytes.h"

#include <openssl/crypto.h>

#include <cstring>

namespace tarrowin {

SecretBytes SecretBytes::TakeFrom(QByteArray& buffer) {
    SecretBytes secret(static_cast<std::size_t>(buffer.size()));
    if (!buffer.isEmpty())
        std::memcpy(secret.data(), buffer.constData(), secret.size());
    WipeBuffer(buffer);
    return secret;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        wipe();
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}

void SecretBytes::wipe() noexcept {
    WipeBytes(bytes_.data(), bytes_.size());
}

void WipeBytes(void* data, std::size_t size) noexcept {
    if (size != 0)
        OPENSSL_cleanse(data, size);
}

void WipeBuffer(QByteArray& buffer) noexcept {
    if (!buffer.isEmpty())
        WipeBytes(buffer.data(), static_cast<std::size_t>(buffer.size()));
}

} // namespace tarrowin
