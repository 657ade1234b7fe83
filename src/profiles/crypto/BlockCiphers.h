#pragma once

// Contract of the block cipher bases. The crypto work implements them.

#include "profiles/crypto/CipherBase.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarrowin {

enum class TCipherMode { cmCBC, cmCFB8bit, cmCFBblock, cmOFB, cmCTR };

class TBlockCipher : public TCipher {
public:
    virtual void ScheduleKey(const std::uint8_t* key, int sizeBytes) = 0;
    virtual int GetBlockSize() const = 0; // bits
    virtual void EncryptECB(const std::uint8_t* in, std::uint8_t* out) = 0;
    virtual void DecryptECB(const std::uint8_t* in, std::uint8_t* out) = 0;
    virtual void EncryptCFB8bit(const std::uint8_t* in, std::uint8_t* out, std::size_t size) = 0;
    virtual void DecryptCFB8bit(const std::uint8_t* in, std::uint8_t* out, std::size_t size) = 0;
    // The string operations always use 8-bit cipher feedback, whatever CipherMode says.
    QString EncryptString(const QString& text) override;
    QString DecryptString(const QString& base64) override;
    TCipherMode CipherMode = TCipherMode::cmCBC;

protected:
    // Raises EBlockCipher "Cipher not initialized" while the cipher holds no key.
    void CheckInitialized() const;
};

class TBlockCipher64 : public TBlockCipher {
public:
    void Init(const std::uint8_t* key, int sizeBits, const std::uint8_t* iv) override;
    void Burn() override;
    void Reset() override;
    int GetBlockSize() const override { return 64; }
    // Replaces the initial vector (8 bytes) and restarts the feedback register from it.
    void SetIV(const std::uint8_t* iv);
    // The current feedback register (8 bytes).
    void GetIV(std::uint8_t* iv) const;
    void EncryptCFB8bit(const std::uint8_t* in, std::uint8_t* out, std::size_t size) override;
    void DecryptCFB8bit(const std::uint8_t* in, std::uint8_t* out, std::size_t size) override;

protected:
    std::array<std::uint8_t, 8> IV{};
    std::array<std::uint8_t, 8> CV{};
};

} // namespace tarrowin
