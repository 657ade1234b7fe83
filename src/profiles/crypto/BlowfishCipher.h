#pragma once

// Blowfish as the profile file uses it: a 64-bit block cipher keyed from a HAVAL digest of the
// password, driven in 8-bit CFB by the bases below.

#include "profiles/crypto/BlockCiphers.h"

#include <array>
#include <cstdint>

namespace tarrowin {

class TBlowfish : public TBlockCipher64 {
public:
    TBlowfish();
    ~TBlowfish() override;

    int GetId() const override { return 5; }
    std::u16string GetAlgorithm() const override { return u"Blowfish"; }
    int GetMaxKeySize() const override { return 448; }

    void Burn() override;
    void ScheduleKey(const std::uint8_t* key, int sizeBytes) override;
    void EncryptECB(const std::uint8_t* in, std::uint8_t* out) override;
    void DecryptECB(const std::uint8_t* in, std::uint8_t* out) override;

    // Eric Young's all-zero vector, both ways.
    static bool SelfTest();

protected:
    void EncryptCfb8Bytes(std::uint64_t& feedback, const std::uint8_t* in, std::uint8_t* out,
                          std::size_t size) const override;
    void Cfb8KeystreamBytes(const std::uint8_t* windows, std::size_t count,
                            std::uint8_t* keystream) const override;

    std::array<std::uint32_t, 18> PBox{};
    std::array<std::array<std::uint32_t, 256>, 4> SBox{};
};

} // namespace tarrowin
