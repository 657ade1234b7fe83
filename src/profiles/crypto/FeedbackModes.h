#pragma once

// Cipher feedback with an 8-bit segment (NIST SP 800-38A, CFB-8) over a 64-bit block cipher,
// written once for any such cipher. The feedback register is kept as a big-endian number: its
// first byte is the most significant.
//
// Encryption is sequential: every block encrypts the register that holds the cipher byte just
// produced. Decryption is not: the keystream byte for cipher byte i is the first byte of the block
// encryption of the eight cipher bytes before it, all known in advance, so the blocks are
// independent and can be computed several at a time, and a long text can be split between threads.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tarrowin {

// Encrypts size bytes in order; feedback moves on by one cipher byte per byte. in and out may be the
// same buffer. encryptBlock maps a 64-bit block to its encryption (both big-endian numbers); as a
// template the block function is inlined into the byte loop.
template <typename EncryptBlock>
void EncryptCfb8(const EncryptBlock& encryptBlock, std::uint64_t& feedback, const std::uint8_t* in,
                 std::uint8_t* out, std::size_t size) {
    std::uint64_t reg = feedback;
    for (std::size_t i = 0; i < size; ++i) {
        const auto c = static_cast<std::uint8_t>(in[i] ^ (encryptBlock(reg) >> 56));
        out[i] = c;
        reg = reg << 8 | c;
    }
    feedback = reg;
}

// The keystream of a stretch of cipher text: for j in [0, count), keystream[j] is the first byte of
// the block encryption of the eight bytes at windows + j (windows holds count + 7 bytes).
using Cfb8Keystream =
    std::function<void(const std::uint8_t* windows, std::size_t count, std::uint8_t* keystream)>;

// How a decryption may be split between threads: one thread per minBytesPerThread bytes, at most
// maxThreads (0: as many as the machine has cores).
struct Cfb8Threads {
    unsigned maxThreads = 0;
    std::size_t minBytesPerThread = 256 * 1024;
};

// Decrypts size bytes; feedback ends as the last eight cipher bytes. in and out may be the same
// buffer (not otherwise overlapping).
void DecryptCfb8(const Cfb8Keystream& keystream, std::uint64_t& feedback, const std::uint8_t* in,
                 std::uint8_t* out, std::size_t size, const Cfb8Threads& threads = {});

} // namespace tarrowin
