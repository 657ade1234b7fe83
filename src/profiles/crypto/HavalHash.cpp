/*
 * Computes a 256-bit, five-pass HAVAL digest, which InitStr can reach through Class to turn a
 * password into a cipher key. Init loads the starting state, Update counts message bits and
 * gathers bytes in HashBuffer, and Compress folds each full block into CurrentHash. Final pads,
 * adds the tail, runs the last Compress and writes the digest. Update and Final throw unless Init
 * has run, and Final ends in Burn, so each message needs its own Init.
 */
#include "profiles/crypto/HavalHash.h"

#include "common/SecureWipe.h"
#include "profiles/crypto/HavalTables.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tarrowin {

namespace {

using Word = std::uint32_t;

// The five boolean functions of HAVAL, arguments as the paper names them (x6 ... x0).
Word F1(Word x6, Word x5, Word x4, Word x3, Word x2, Word x1, Word x0) {
    return (x1 & (x0 ^ x4)) ^ (x2 & x5) ^ (x3 & x6) ^ x0;
}
Word F2(Word x6, Word x5, Word x4, Word x3, Word x2, Word x1, Word x0) {
    return (x2 & ((x1 & ~x3) ^ (x4 & x5) ^ x6 ^ x0)) ^ (x4 & (x1 ^ x5)) ^ (x3 & x5) ^ x0;
}
Word F3(Word x6, Word x5, Word x4, Word x3, Word x2, Word x1, Word x0) {
    return (x3 & ((x1 & x2) ^ x6 ^ x0)) ^ (x1 & x4) ^ (x2 & x5) ^ x0;
}
Word F4(Word x6, Word x5, Word x4, Word x3, Word x2, Word x1, Word x0) {
    return (x4 & ((x5 & ~x2) ^ (x3 & ~x6) ^ x1 ^ x6 ^ x0)) ^ (x3 & ((x1 & x2) ^ x5 ^ x6)) ^ (x2 & x6) ^ x0;
}
Word F5(Word x6, Word x5, Word x4, Word x3, Word x2, Word x1, Word x0) {
    return (x0 & ((x1 & x2 & x3) ^ ~x5)) ^ (x1 & x4) ^ (x2 & x5) ^ (x3 & x6);
}

// The boolean function of a pass with the word permutation phi of the 5-pass version applied.
Word Phi(int pass, Word x6, Word x5, Word x4, Word x3, Word x2, Word x1, Word x0) {
    // Each pass hands its function the same seven words in a different order. Swapping two
    // arguments still compiles but changes the digests.
    switch (pass) {
    case 0:
        return F1(x3, x4, x1, x0, x5, x2, x6);
    case 1:
        return F2(x6, x2, x1, x0, x3, x4, x5);
    case 2:
        return F3(x2, x6, x0, x4, x3, x1, x5);
    case 3:
        return F4(x1, x5, x3, x2, x0, x4, x6);
    default:
        return F5(x2, x5, x0, x6, x4, x3, x1);
    }
}

constexpr std::uint8_t TailVersionPasses = 0x29; // version 1, 5 passes, low bits of the 256-bit length
constexpr std::uint8_t TailLength = 0x40;        // 256 >> 2
constexpr std::size_t TailOffset = 118;

} // namespace

THaval::THaval(std::uint8_t paddingByte) : padding_(paddingByte) {}

THaval::~THaval() {
    Burn();
}

std::u16string THaval::GetAlgorithm() const {
    return u"Haval (256bit, 5 passes)";
}

void THaval::Init() {
    Burn();
    std::copy(haval_tables::InitialState.begin(), haval_tables::InitialState.end(), CurrentHash);
    initialized_ = true;
}

void THaval::Burn() {
    LenHi = LenLo = 0;
    Index = 0;
    SecureFill(HashBuffer, sizeof HashBuffer, 0);
    SecureFill(CurrentHash, sizeof CurrentHash, 0);
    initialized_ = false;
}

void THaval::Compress() {
    Word w[32];
    for (int i = 0; i < 32; ++i) {
        const std::uint8_t* b = HashBuffer + 4 * i;
        // Words are assembled least significant byte first whatever the host's byte order: 01 02
        // 00 00 gives 0x0201.
        w[i] = Word(b[0]) | Word(b[1]) << 8 | Word(b[2]) << 16 | Word(b[3]) << 24;
    }
    Word t[8];
    std::copy(CurrentHash, CurrentHash + 8, t);
    for (int pass = 0; pass < 5; ++pass) {
        for (int step = 0; step < 32; ++step) {
            // Step i updates the register the paper calls x7; the others follow it in rotation.
            auto x = [&](int k) -> Word& { return t[(k - step + 32) % 8]; };
            // At step 0 x(7) is t[7]; at step 1 it is t[6], and the word just written, t[7], has
            // become x(0). Adding 32 keeps the index from going negative.
            const Word f = Phi(pass, x(6), x(5), x(4), x(3), x(2), x(1), x(0));
            x(7) = std::rotr(f, 7) + std::rotr(x(7), 11) + w[haval_tables::WordOrder[pass][step]] +
                   haval_tables::RoundConstant[pass][step];
        }
    }
    // The 32 steps of a pass are a multiple of 8, so t[i] lines up with CurrentHash[i] again here.
    for (int i = 0; i < 8; ++i)
        CurrentHash[i] += t[i];
    SecureFill(w, sizeof w, 0);
    SecureFill(t, sizeof t, 0);
}

void THaval::Update(const std::uint8_t* buffer, std::size_t size) {
    if (!initialized_)
        throw EHash(u"Hash not initialized");
    // The sum is made in 64 bits so that a carry reaches LenHi: LenLo 0xFFFFFFF8 plus one byte
    // gives LenLo 0 and LenHi 1.
    const std::uint64_t bits = (std::uint64_t(LenHi) << 32 | LenLo) + std::uint64_t(size) * 8;
    LenLo = static_cast<std::uint32_t>(bits);
    LenHi = static_cast<std::uint32_t>(bits >> 32);
    while (size > 0) {
        const std::size_t take = std::min<std::size_t>(size, sizeof HashBuffer - Index);
        std::memcpy(HashBuffer + Index, buffer, take);
        Index += static_cast<std::uint32_t>(take);
        buffer += take;
        size -= take;
        // A full block is compressed at once, so Index is below the buffer size between calls and
        // Final has room for its padding byte.
        if (Index == sizeof HashBuffer) {
            Compress();
            Index = 0;
        }
    }
}

void THaval::Final(std::uint8_t* digest) {
    if (!initialized_)
        throw EHash(u"Hash not initialized");
    // The published algorithm appends 0x01 here; this system's key digest appends 0x80.
    HashBuffer[Index++] = padding_;
    std::fill(HashBuffer + Index, HashBuffer + sizeof HashBuffer, 0);
    // The tail needs bytes 118 to 127. With 117 bytes pending, Index is now 118 and the tail fits;
    // with 118 it is 119, so this block goes out and the tail gets a zeroed one.
    if (Index > TailOffset) {
        Compress();
        std::fill(HashBuffer, HashBuffer + sizeof HashBuffer, 0);
    }
    HashBuffer[TailOffset] = TailVersionPasses;
    HashBuffer[TailOffset + 1] = TailLength;
    for (int i = 0; i < 4; ++i) {
        // The length counts message bits only, since the padding did not pass through Update.
        HashBuffer[120 + i] = static_cast<std::uint8_t>(LenLo >> (8 * i));
        HashBuffer[124 + i] = static_cast<std::uint8_t>(LenHi >> (8 * i));
    }
    Compress();
    for (int i = 0; i < 8; ++i)
        for (int b = 0; b < 4; ++b)
            digest[4 * i + b] = static_cast<std::uint8_t>(CurrentHash[i] >> (8 * b));
    Burn();
}

bool THaval::SelfTest() {
    // HAVAL-256/5("abc") from the authors' reference test suite.
    const std::uint8_t expected[32] = {0x97, 0x6c, 0xd6, 0x25, 0x4c, 0x33, 0x79, 0x69, 0xe5, 0x91, 0x3b,
                                       0x15, 0x83, 0x92, 0xa2, 0x92, 0x1a, 0xf1, 0x6f, 0xca, 0x51, 0xf5,
                                       0x60, 0x1d, 0x48, 0x6e, 0x0a, 0x9d, 0xe0, 0x11, 0x56, 0xe7};
    // The padding byte is given explicitly because the expected digest holds only for 0x01.
    THaval hash(0x01);
    hash.Init();
    hash.Update(reinterpret_cast<const std::uint8_t*>("abc"), 3);
    std::uint8_t digest[32];
    hash.Final(digest);
    return std::equal(digest, digest + 32, expected);
}

const THashClass& THaval::Class() {
    // The size must equal what GetHashSize returns, or InitStr fails.
    static const THashClass haval{256, []() -> std::unique_ptr<THash> { return std::make_unique<THaval>(); }};
    return haval;
}

} // namespace tarrowin
