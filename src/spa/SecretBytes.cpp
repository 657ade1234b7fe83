/*
 * Moves key bytes out of ordinary strings and overwrites whatever held them, through
 * explicit_bzero, which the compiler may not drop as a dead store.
 */
#include "spa/SecretBytes.h"

#include <cstring>

#include <string.h>

namespace tarrowin {

SecretBytes SecretBytes::TakeFrom(std::string& buffer) {
    SecretBytes secret(buffer.size());
    if (!buffer.empty())
        std::memcpy(secret.data(), buffer.data(), secret.size());
    WipeBuffer(buffer);
    return secret;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        // Before the move, which lets go of the old storage: afterwards the old key could no
        // longer be reached to overwrite it.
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
        ::explicit_bzero(data, size);
}

void WipeBuffer(std::string& buffer) noexcept {
    // The whole capacity: a shorter text may have been held in the same storage before.
    if (buffer.capacity() != 0)
        WipeBytes(buffer.data(), buffer.capacity());
}

} // namespace tarrowin
