#pragma once

// The cipher and hash base classes: keying from a password digest, text in and out as Base64.

#include "common/Exception.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tarrowin {

class ECipher : public Exception {
public:
    using Exception::Exception;
};
class EBlockCipher : public ECipher {
public:
    using ECipher::ECipher;
};
class EHash : public Exception {
public:
    using Exception::Exception;
};

class THash {
public:
    virtual ~THash() = default;
    virtual int GetId() const = 0;
    virtual std::u16string GetAlgorithm() const = 0;
    virtual int GetHashSize() const = 0; // bits
    virtual void Init() = 0;
    virtual void Final(std::uint8_t* digest) = 0;
    virtual void Burn() = 0;
    virtual void Update(const std::uint8_t* buffer, std::size_t size) = 0;
    // UTF-16LE bytes of the text.
    void UpdateStr(std::u16string_view text);
    bool Initialized() const { return initialized_; }

protected:
    bool initialized_ = false;
};

// A hash class as InitStr takes it: its digest size and a way to make an instance.
struct THashClass {
    int hashSizeBits;
    std::unique_ptr<THash> (*create)();
};

class TCipher {
public:
    virtual ~TCipher() = default;
    virtual int GetId() const = 0;
    virtual std::u16string GetAlgorithm() const = 0;
    virtual int GetMaxKeySize() const = 0; // bits
    // key size in bits; iv may be null (then derived from the key).
    virtual void Init(const std::uint8_t* key, int sizeBits, const std::uint8_t* iv) = 0;
    virtual void Burn() = 0;
    virtual void Reset() = 0;
    // UTF-16 forms: text in, Base64 out; Base64 in, text out.
    virtual std::u16string EncryptString(std::u16string_view text) = 0;
    virtual std::u16string DecryptString(std::u16string_view base64) = 0;
    // The key is the digest of the UTF-16LE bytes of key under the hash class.
    void InitStr(std::u16string_view key, const THashClass& hashType);
    bool Initialized() const { return initialized_; }

protected:
    bool initialized_ = false;
};

} // namespace tarrowin
