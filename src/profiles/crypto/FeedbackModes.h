#pragma once

// Cipher feedback with an 8-bit segment (NIST SP 800-38A, CFB-8), written once for any block
// cipher: only its block encryption and its feedback register are needed.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace tarrowin {

using BlockEncryption = std::function<void(const std::uint8_t* in, std::uint8_t* out)>;

// in and out may be the same buffer; the register moves on by one byte per byte processed.
void EncryptCfb8(const BlockEncryption& encryptBlock, std::span<std::uint8_t> feedback,
                 const std::uint8_t* in, std::uint8_t* out, std::size_t size);
void DecryptCfb8(const BlockEncryption& encryptBlock, std::span<std::uint8_t> feedback,
                 const std::uint8_t* in, std::uint8_t* out, std::size_t size);

} // namespace tarrowin
