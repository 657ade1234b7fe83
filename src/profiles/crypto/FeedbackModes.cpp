#include "profiles/crypto/FeedbackModes.h"

#include "profiles/crypto/SecureWipe.h"

#include <algorithm>
#include <array>
#include <cassert>

namespace tarrowin {

namespace {

constexpr std::size_t MaxBlockBytes = 32;

enum class Direction { Encrypt, Decrypt };

void Cfb8(const BlockEncryption& encryptBlock, std::span<std::uint8_t> feedback, const std::uint8_t* in,
          std::uint8_t* out, std::size_t size, Direction direction) {
    assert(!feedback.empty() && feedback.size() <= MaxBlockBytes);
    std::array<std::uint8_t, MaxBlockBytes> keystream{};
    for (std::size_t i = 0; i < size; ++i) {
        encryptBlock(feedback.data(), keystream.data());
        const std::uint8_t input = in[i];
        const std::uint8_t output = input ^ keystream[0];
        out[i] = output;
        // The cipher-text byte is shifted into the register from the right.
        std::copy(feedback.begin() + 1, feedback.end(), feedback.begin());
        feedback.back() = direction == Direction::Encrypt ? output : input;
    }
    SecureFill(keystream.data(), keystream.size(), 0);
}

} // namespace

void EncryptCfb8(const BlockEncryption& encryptBlock, std::span<std::uint8_t> feedback,
                 const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
    Cfb8(encryptBlock, feedback, in, out, size, Direction::Encrypt);
}

void DecryptCfb8(const BlockEncryption& encryptBlock, std::span<std::uint8_t> feedback,
                 const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
    Cfb8(encryptBlock, feedback, in, out, size, Direction::Decrypt);
}

} // namespace tarrowin
