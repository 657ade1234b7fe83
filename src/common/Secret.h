#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The owners of secrets (passwords, keys, the plain text of a profile file) and the one way they
// are overwritten before their storage goes.
namespace tarrowin {

// Overwrites memory with zeros in a way the compiler keeps.
void WipeBytes(void* data, std::size_t size) noexcept;
// Overwrites the whole storage of a buffer that nothing else shares (a shorter text may have been
// held in the same storage before).
void WipeBuffer(std::string& buffer) noexcept;
// The same for a text, which is emptied; told to the release watch as an owner's release is. For
// secret text that arrives in a plain string (the lines of an unlocked profile file).
void WipeText(std::u16string& text) noexcept;
// The same for every text of a list; the list is emptied.
void WipeTexts(std::vector<std::u16string>& texts) noexcept;

// The one owner of a buffer that holds a secret. It is moved and never copied, and overwrites its
// bytes with zeros before they go: when it is destroyed, cleared or assigned over.
class SecretBuffer {
public:
    SecretBuffer() = default;
    // Room for capacity bytes, all zero.
    explicit SecretBuffer(std::size_t capacity);
    ~SecretBuffer() { clear(); }
    SecretBuffer(SecretBuffer&& other) noexcept;
    SecretBuffer& operator=(SecretBuffer&& other) noexcept;
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;

    char* data() noexcept { return data_; }
    const char* data() const noexcept { return data_; }
    // The bytes in use, at most capacity().
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    void resize(std::size_t size) noexcept; // within the capacity
    // Wipes and releases the storage.
    void clear() noexcept;

    // For tests: a function told of every storage an owner releases, once before it is wiped and
    // once after, while the storage can still be read. Nothing is told while none is set.
    enum class Release { AboutToWipe, Wiped };
    using ReleaseWatch = void (*)(Release stage, const char* storage, std::size_t capacity);
    static void SetReleaseWatch(ReleaseWatch watch) noexcept;
    // Wipes storage that an owner releases, told to the watch.
    static void Wipe(char* storage, std::size_t size) noexcept;

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Key material: bytes in a SecretBuffer.
class SecretBytes {
public:
    SecretBytes() = default;
    // size bytes, all zero.
    explicit SecretBytes(std::size_t size) : buffer_(size) { buffer_.resize(size); }
    // Takes the bytes of a buffer that nothing else shares, and wipes the buffer.
    static SecretBytes TakeFrom(std::string& buffer);

    unsigned char* data() noexcept { return reinterpret_cast<unsigned char*>(buffer_.data()); }
    const unsigned char* data() const noexcept {
        return reinterpret_cast<const unsigned char*>(buffer_.data());
    }
    std::size_t size() const noexcept { return buffer_.size(); }
    bool empty() const noexcept { return buffer_.size() == 0; }
    // Overwrites the bytes in place; the size stays.
    void wipe() noexcept { WipeBytes(buffer_.data(), buffer_.size()); }
    // Wipes and releases the storage.
    void clear() noexcept { buffer_.clear(); }

private:
    SecretBuffer buffer_;
};

// A secret text: UTF-16 code units in a SecretBuffer.
class SecretText {
public:
    SecretText() = default;
    // A copy of text in an owned buffer.
    explicit SecretText(std::u16string_view text);
    // The same from UTF-8 (each byte of an invalid sequence becomes U+FFFD).
    explicit SecretText(std::string_view utf8);
    explicit SecretText(const char16_t* text) : SecretText(std::u16string_view(text)) {}
    explicit SecretText(const char* utf8) : SecretText(std::string_view(utf8)) {}
    // Room for capacity code units, none in use.
    static SecretText WithCapacity(std::size_t capacity);

    // The one way to copy: said out loud.
    SecretText clone() const { return SecretText(view()); }

    char16_t* data() noexcept { return reinterpret_cast<char16_t*>(buffer_.data()); }
    std::u16string_view view() const noexcept {
        return {reinterpret_cast<const char16_t*>(buffer_.data()), size()};
    }
    std::size_t size() const noexcept { return buffer_.size() / 2; }
    std::size_t capacity() const noexcept { return buffer_.capacity() / 2; }
    bool isEmpty() const noexcept { return buffer_.size() == 0; }
    void resize(std::size_t size) noexcept { buffer_.resize(2 * size); }
    void clear() noexcept { buffer_.clear(); }

    friend bool operator==(const SecretText& a, const SecretText& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const SecretText& a, std::u16string_view b) noexcept { return a.view() == b; }

private:
    SecretBuffer buffer_;
};

} // namespace tarrowin
