#pragma once

#include <QAnyStringView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstddef>

namespace tarrowin {

// The one owner of a buffer that holds a secret: a password, the plain text of a profile file, or
// the bytes they are read from. It holds the bytes itself (a QString would share them with copies
// no one wipes), is moved and never copied, and overwrites them with zeros before they go: when it
// is destroyed, cleared or assigned over.
class SecretBuffer {
public:
    SecretBuffer() = default;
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
    // Wipes storage that another owner releases, told to the watch.
    static void Wipe(char* storage, std::size_t size) noexcept;

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Overwrites the storage of a text that no copy shares (the whole allocation, as an earlier, longer
// text may have left bytes in it) and empties the text; one that is shared is only let go, for its
// last holder. Told to the release watch as an owner's release is. For secret text that arrives
// as a QString (the lines of an unlocked profile file).
void WipeText(QString& text) noexcept;
// The same for every text of a list that no copy shares; the list is emptied.
void WipeTexts(QStringList& texts) noexcept;

// A secret text: UTF-16 code units in a SecretBuffer.
class SecretText {
public:
    SecretText() = default;
    // A copy of text in an owned buffer (converted to UTF-16 when it is 8-bit).
    explicit SecretText(QAnyStringView text);
    // Room for capacity code units, none in use.
    static SecretText WithCapacity(qsizetype capacity);

    // The one way to copy: said out loud.
    SecretText clone() const { return SecretText(view()); }

    char16_t* data() noexcept { return reinterpret_cast<char16_t*>(buffer_.data()); }
    QStringView view() const noexcept { return {reinterpret_cast<const char16_t*>(buffer_.data()), size()}; }
    qsizetype size() const noexcept { return static_cast<qsizetype>(buffer_.size() / 2); }
    qsizetype capacity() const noexcept { return static_cast<qsizetype>(buffer_.capacity() / 2); }
    bool isEmpty() const noexcept { return buffer_.size() == 0; }
    void resize(qsizetype size) noexcept { buffer_.resize(static_cast<std::size_t>(2 * size)); }
    void clear() noexcept { buffer_.clear(); }

    friend bool operator==(const SecretText& a, const SecretText& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const SecretText& a, QAnyStringView b) noexcept {
        return QAnyStringView(a.view()) == b;
    }

private:
    SecretBuffer buffer_;
};

} // namespace tarrowin
