#pragma once

// The block cipher bases: a block cipher's key state, its IV and the feedback modes over it.

#include "common/Secret.h"
#include "profiles/crypto/CipherBase.h"
#include "profiles/crypto/FeedbackModes.h"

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
    std::u16string EncryptString(std::u16string_view text) override;
    std::u16string DecryptString(std::u16string_view base64) override;
    // The same from the 8-bit form of the Base64 text, into a buffer that is wiped when it goes.
    SecretText DecryptSecret(std::string_view base64);
    TCipherMode CipherMode = TCipherMode::cmCBC;

protected:
    // Raises EBlockCipher "Cipher not initialized" while the cipher holds no key. Inline: it runs
    // before every block.
    void CheckInitialized() const {
        if (!initialized_) [[unlikely]]
            ThrowNotInitialized();
    }

private:
    [[noreturn]] static void ThrowNotInitialized();
    // Decrypts into units, which has room for DecodedUnitsCapacity(base64.size()); returns the count.
    template <typename View> std::size_t DecryptBase64To(View base64, char16_t* units);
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
    // Starts again from the initial vector and moves the feedback register past size cipher bytes
    // made from it, so that what follows encrypts or decrypts as if it had come right after them.
    // In CFB-8 that register is only the last eight cipher bytes: a longer text that begins with
    // the same bytes gets the same first cipher bytes, and only the rest need encrypting.
    void ResumeCFB8bit(const std::uint8_t* cipherBytes, std::size_t size);
    // Encryption runs block after block; decryption computes several blocks at a time and splits a
    // long text between threads as DecryptThreads allows. Both give the bytes of the published mode.
    void EncryptCFB8bit(const std::uint8_t* in, std::uint8_t* out, std::size_t size) override;
    void DecryptCFB8bit(const std::uint8_t* in, std::uint8_t* out, std::size_t size) override;
    Cfb8Threads DecryptThreads;

protected:
    // The block cipher as the feedback mode runs it. The first encrypts in order (see EncryptCfb8);
    // the second gives the keystream of independent blocks (see Cfb8Keystream) and may be called
    // from several threads at once.
    virtual void EncryptCfb8Bytes(std::uint64_t& feedback, const std::uint8_t* in, std::uint8_t* out,
                                  std::size_t size) const = 0;
    virtual void Cfb8KeystreamBytes(const std::uint8_t* windows, std::size_t count,
                                    std::uint8_t* keystream) const = 0;

    std::array<std::uint8_t, 8> IV{};
    std::array<std::uint8_t, 8> CV{};
};

} // namespace tarrowin
