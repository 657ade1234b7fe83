/*
 * Keeps secrets in heap buffers with a single owner and overwrites them with zeros before the
 * memory is freed. SecretBytes and SecretText leave storage to SecretBuffer, whose clear() runs on
 * destruction and before an assignment takes over new storage. Owner releases and WipeText pass
 * through SecretBuffer::Wipe, which reports to one shared watch; WipeBuffer zeros without
 * reporting.
 */
#include "common/Secret.h"

#include "common/SecureWipe.h"
#include "common/Text.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace tarrowin {

namespace {

std::atomic<SecretBuffer::ReleaseWatch> g_releaseWatch{nullptr};

} // namespace

void WipeBytes(void* data, std::size_t size) noexcept {
    SecureFill(data, size, 0);
}

// The buffer keeps its size, so it reads as zero bytes afterwards.
void WipeBuffer(std::string& buffer) noexcept {
    if (buffer.capacity() != 0)
        WipeBytes(buffer.data(), buffer.capacity());
}

void WipeText(std::u16string& text) noexcept {
    // The whole allocation, as an earlier, longer text may have left units in it.
    SecretBuffer::Wipe(reinterpret_cast<char*>(text.data()), sizeof(char16_t) * text.capacity());
    text.clear();
}

void WipeTexts(std::vector<std::u16string>& texts) noexcept {
    for (std::u16string& text : texts)
        WipeText(text);
    // Comes after the wiping, as it destroys the strings and would free their storage with the
    // characters still in it.
    texts.clear();
}

SecretBuffer::SecretBuffer(std::size_t capacity)
    : data_(capacity > 0 ? new char[capacity]() : nullptr), capacity_(capacity) {}

SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
    // Self-assignment has to stop here, or clear() would destroy the very secret being kept.
    if (this != &other) {
        clear();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

// Never reallocates: a larger request is cut to the capacity, and bytes past a smaller size stay
// until clear() wipes the full capacity.
void SecretBuffer::resize(std::size_t size) noexcept {
    size_ = std::min(size, capacity_);
}

void SecretBuffer::Wipe(char* storage, std::size_t size) noexcept {
    // Read once, so both stages reach the same function even if the watch is changed in between.
    const ReleaseWatch watch = g_releaseWatch.load();
    if (watch)
        watch(Release::AboutToWipe, storage, size);
    WipeBytes(storage, size);
    if (watch)
        watch(Release::Wiped, storage, size);
}

void SecretBuffer::clear() noexcept {
    if (data_ != nullptr) {
        Wipe(data_, capacity_);
        delete[] data_;
    }
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

void SecretBuffer::SetReleaseWatch(ReleaseWatch watch) noexcept {
    g_releaseWatch = watch;
}

SecretBytes SecretBytes::TakeFrom(std::string& buffer) {
    SecretBytes secret(buffer.size());
    if (!buffer.empty())
        std::memcpy(secret.data(), buffer.data(), secret.size());
    WipeBuffer(buffer);
    return secret;
}

SecretText::SecretText(std::u16string_view text) {
    *this = WithCapacity(text.size());
    std::copy(text.begin(), text.end(), data());
    resize(text.size());
}

SecretText::SecretText(std::string_view utf8) {
    // Decoded straight into the owned buffer: a code unit per byte at most.
    *this = WithCapacity(utf8.size());
    // The two bytes C3 A9, for example, reserve two units and use one.
    resize(DecodeUtf8To(utf8, data()));
}

SecretText SecretText::WithCapacity(std::size_t capacity) {
    SecretText text;
    text.buffer_ = SecretBuffer(2 * capacity);
    return text;
}

} // namespace tarrowin
