#include "profiles/crypto/BlowfishCipher.h"

#include "common/SecureWipe.h"
#include "profiles/crypto/BlowfishTables.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tarrowin {

namespace {

using PArray = std::array<std::uint32_t, 18>;
using SBoxes = std::array<std::array<std::uint32_t, 256>, 4>;

std::uint32_t BigEndian(std::uint32_t w) {
    if constexpr (std::endian::native == std::endian::little)
        return __builtin_bswap32(w);
    return w;
}

std::uint32_t LoadBigEndian(const std::uint8_t* b) {
    std::uint32_t w;
    std::memcpy(&w, b, sizeof w);
    return BigEndian(w);
}

void StoreBigEndian(std::uint32_t w, std::uint8_t* b) {
    w = BigEndian(w);
    std::memcpy(b, &w, sizeof w);
}

inline std::uint32_t F(const SBoxes& s, std::uint32_t x) {
    return ((s[0][x >> 24] + s[1][(x >> 16) & 0xFF]) ^ s[2][(x >> 8) & 0xFF]) + s[3][x & 0xFF];
}

// Encrypts N independent blocks, given as their big-endian halves, in place. Each round of one block
// waits on its table loads; with several blocks in one loop those waits overlap. The P-array is
// walked forwards to encrypt and backwards to decrypt.
template <std::size_t N, bool Decrypt = false>
inline void Blocks(const PArray& p, const SBoxes& s, std::uint32_t (&left)[N], std::uint32_t (&right)[N]) {
    constexpr auto key = [](int i) { return Decrypt ? 17 - i : i; };
    std::uint32_t l[N], r[N];
    for (std::size_t k = 0; k < N; ++k) {
        l[k] = left[k];
        r[k] = right[k];
    }
#pragma GCC unroll 8
    for (int i = 0; i < 16; i += 2) {
        for (std::size_t k = 0; k < N; ++k)
            l[k] ^= p[key(i)];
        for (std::size_t k = 0; k < N; ++k)
            r[k] ^= F(s, l[k]) ^ p[key(i + 1)];
        for (std::size_t k = 0; k < N; ++k)
            l[k] ^= F(s, r[k]);
    }
    for (std::size_t k = 0; k < N; ++k) {
        left[k] = r[k] ^ p[key(17)];
        right[k] = l[k] ^ p[key(16)];
    }
}

// A block's first four bytes are the left half, big-endian; the output is written the same way.
template <bool Decrypt>
void TransformBlock(const PArray& p, const SBoxes& s, const std::uint8_t* in, std::uint8_t* out) {
    std::uint32_t left[1] = {LoadBigEndian(in)}, right[1] = {LoadBigEndian(in + 4)};
    Blocks<1, Decrypt>(p, s, left, right);
    StoreBigEndian(left[0], out);
    StoreBigEndian(right[0], out + 4);
}

// Blocks computed side by side. A round of one block waits some cycles on its table loads; eight
// blocks keep the load units busy through those waits (measured with GCC and Clang on x86-64: 4 gave
// about two thirds of the speed of 8; 12 and more gave no more), though their halves no longer all
// fit in registers.
constexpr std::size_t kLanes = 8;

} // namespace

TBlowfish::TBlowfish() {
    Burn();
}

TBlowfish::~TBlowfish() {
    Burn();
}

void TBlowfish::Burn() {
    SecureFill(PBox.data(), sizeof PBox, 0xFF);
    SecureFill(SBox.data(), sizeof SBox, 0xFF);
    TBlockCipher64::Burn();
}

void TBlowfish::ScheduleKey(const std::uint8_t* key, int sizeBytes) {
    PBox = blowfish_tables::InitialP;
    SBox = blowfish_tables::InitialS;
    int k = 0;
    for (auto& p : PBox) {
        std::uint32_t word = 0;
        for (int i = 0; i < 4; ++i) {
            word = word << 8 | key[k];
            k = (k + 1) % sizeBytes;
        }
        p ^= word;
    }
    std::uint32_t left[1] = {0}, right[1] = {0};
    auto refill = [&](std::uint32_t* words, std::size_t count) {
        for (std::size_t i = 0; i < count; i += 2) {
            Blocks<1>(PBox, SBox, left, right);
            words[i] = left[0];
            words[i + 1] = right[0];
        }
    };
    refill(PBox.data(), PBox.size());
    for (auto& s : SBox)
        refill(s.data(), s.size());
}

void TBlowfish::EncryptECB(const std::uint8_t* in, std::uint8_t* out) {
    CheckInitialized();
    TransformBlock<false>(PBox, SBox, in, out);
}

void TBlowfish::DecryptECB(const std::uint8_t* in, std::uint8_t* out) {
    CheckInitialized();
    TransformBlock<true>(PBox, SBox, in, out);
}

void TBlowfish::EncryptCfb8Bytes(std::uint64_t& feedback, const std::uint8_t* in, std::uint8_t* out,
                                 std::size_t size) const {
    const auto encryptBlock = [this](std::uint64_t block) {
        std::uint32_t left[1] = {static_cast<std::uint32_t>(block >> 32)};
        std::uint32_t right[1] = {static_cast<std::uint32_t>(block)};
        Blocks<1>(PBox, SBox, left, right);
        return std::uint64_t(left[0]) << 32 | right[0];
    };
    EncryptCfb8(encryptBlock, feedback, in, out, size);
}

void TBlowfish::Cfb8KeystreamBytes(const std::uint8_t* windows, std::size_t count,
                                   std::uint8_t* keystream) const {
    std::size_t j = 0;
    for (; j + kLanes <= count; j += kLanes) {
        std::uint32_t left[kLanes], right[kLanes];
        for (std::size_t k = 0; k < kLanes; ++k) {
            left[k] = LoadBigEndian(windows + j + k);
            right[k] = LoadBigEndian(windows + j + k + 4);
        }
        Blocks<kLanes>(PBox, SBox, left, right);
        for (std::size_t k = 0; k < kLanes; ++k)
            keystream[j + k] = static_cast<std::uint8_t>(left[k] >> 24);
    }
    for (; j < count; ++j) {
        std::uint32_t left[1] = {LoadBigEndian(windows + j)}, right[1] = {LoadBigEndian(windows + j + 4)};
        Blocks<1>(PBox, SBox, left, right);
        keystream[j] = static_cast<std::uint8_t>(left[0] >> 24);
    }
}

bool TBlowfish::SelfTest() {
    // Eric Young's test data: the all-zero key and block.
    const std::uint8_t key[8] = {}, plain[8] = {};
    const std::uint8_t expected[8] = {0x4E, 0xF9, 0x97, 0x45, 0x61, 0x98, 0xDD, 0x78};
    TBlowfish cipher;
    cipher.Init(key, 64, nullptr);
    std::uint8_t out[8], back[8];
    cipher.EncryptECB(plain, out);
    cipher.DecryptECB(out, back);
    return std::equal(out, out + 8, expected) && std::equal(back, back + 8, plain);
}

} // namespace tarrowin
