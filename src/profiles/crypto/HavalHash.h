#pragma once

// The key-digest hash: HAVAL, 5 passes, 256-bit fingerprint, with a configurable
// padding byte (0x80 for profile keys; 0x01 gives the published HAVAL-256/5).

#include "profiles/crypto/CipherBase.h"

namespace tarrowin {

class THaval : public THash {
public:
    explicit THaval(std::uint8_t paddingByte = 0x80);
    ~THaval() override;
    int GetId() const override { return 14; }
    std::u16string GetAlgorithm() const override;
    int GetHashSize() const override { return 256; }
    void Init() override;
    void Final(std::uint8_t* digest) override;
    void Burn() override;
    void Update(const std::uint8_t* buffer, std::size_t size) override;

    // The hash class InitStr takes: the 0x80-padded variant.
    static const THashClass& Class();

    // The published HAVAL-256/5 value of "abc" (padding byte 0x01).
    static bool SelfTest();

protected:
    std::uint32_t LenHi = 0, LenLo = 0;
    std::uint32_t Index = 0;
    std::uint32_t CurrentHash[8] = {};
    std::uint8_t HashBuffer[128] = {};

private:
    void Compress(); // one 128-byte block from HashBuffer into CurrentHash

    std::uint8_t padding_;
};

} // namespace tarrowin
