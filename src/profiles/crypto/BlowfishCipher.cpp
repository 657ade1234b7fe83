#include "profiles/crypto/BlowfishCipher.h"

#include "profiles/crypto/BlowfishTables.h"
#include "profiles/crypto/SecureWipe.h"

#include <algorithm>

namespace tarrowin {

namespace {

std::uint32_t LoadBigEndian(const std::uint8_t* b) {
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
}

void StoreBigEndian(std::uint32_t w, std::uint8_t* b) {
    b[0] = static_cast<std::uint8_t>(w >> 24);
    b[1] = static_cast<std::uint8_t>(w >> 16);
    b[2] = static_cast<std::uint8_t>(w >> 8);
    b[3] = static_cast<std::uint8_t>(w);
}

// A block's first four bytes are the left half, big-endian; the output is written the same way.
template <typename WordTransform>
void TransformBlock(const std::uint8_t* in, std::uint8_t* out, WordTransform transform) {
    std::uint32_t left = LoadBigEndian(in), right = LoadBigEndian(in + 4);
    transform(left, right);
    StoreBigEndian(left, out);
    StoreBigEndian(right, out + 4);
}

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

inline std::uint32_t TBlowfish::F(std::uint32_t x) const {
    return ((SBox[0][x >> 24] + SBox[1][(x >> 16) & 0xFF]) ^ SBox[2][(x >> 8) & 0xFF]) + SBox[3][x & 0xFF];
}

void TBlowfish::EncryptWords(std::uint32_t& left, std::uint32_t& right) const {
    std::uint32_t l = left, r = right;
    for (int i = 0; i < 16; i += 2) {
        l ^= PBox[i];
        r ^= F(l);
        r ^= PBox[i + 1];
        l ^= F(r);
    }
    l ^= PBox[16];
    r ^= PBox[17];
    left = r;
    right = l;
}

void TBlowfish::DecryptWords(std::uint32_t& left, std::uint32_t& right) const {
    std::uint32_t l = left, r = right;
    for (int i = 17; i > 1; i -= 2) {
        l ^= PBox[i];
        r ^= F(l);
        r ^= PBox[i - 1];
        l ^= F(r);
    }
    l ^= PBox[1];
    r ^= PBox[0];
    left = r;
    right = l;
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
    std::uint32_t left = 0, right = 0;
    auto refill = [&](std::uint32_t* words, std::size_t count) {
        for (std::size_t i = 0; i < count; i += 2) {
            EncryptWords(left, right);
            words[i] = left;
            words[i + 1] = right;
        }
    };
    refill(PBox.data(), PBox.size());
    for (auto& s : SBox)
        refill(s.data(), s.size());
}

void TBlowfish::EncryptECB(const std::uint8_t* in, std::uint8_t* out) {
    CheckInitialized();
    TransformBlock(in, out, [this](std::uint32_t& l, std::uint32_t& r) { EncryptWords(l, r); });
}

void TBlowfish::DecryptECB(const std::uint8_t* in, std::uint8_t* out) {
    CheckInitialized();
    TransformBlock(in, out, [this](std::uint32_t& l, std::uint32_t& r) { DecryptWords(l, r); });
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
