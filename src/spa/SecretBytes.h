#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarrowin {

// Key material with one owner: moved, never copied, and overwritten when it goes.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size) : bytes_(size) {}
    // Takes the bytes of a buffer that nothing else shares, and wipes the buffer.
    static SecretBytes TakeFrom(std::string& buffer);
    ~SecretBytes() { wipe(); }
    SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    unsigned char* data() { return bytes_.data(); }
    const unsigned char* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    void wipe() noexcept;

private:
    std::vector<unsigned char> bytes_;
};

// Overwrites a buffer in a way the compiler keeps.
void WipeBytes(void* data, std::size_t size) noexcept;
// Overwrites the bytes of a buffer that nothing else shares.
void WipeBuffer(std::string& buffer) noexcept;

} // namespace tarrowin
