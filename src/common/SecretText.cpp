/*
 * Holds secret text as UTF-16 in move-only buffers that are zeroed before they are freed, and
 * wipes secrets that arrive in Qt strings. A SecretText is built by sizing its SecretBuffer first,
 * writing the units directly into it and then setting the used size, so no intermediate string
 * holds a copy. Buffer releases and WipeText both end in SecretBuffer::Wipe, which tells an
 * optional watch before and after the fill.
 */
#include "common/SecretText.h"

#include "common/SecureWipe.h"

#include <QStringDecoder>

#include <algorithm>
#include <atomic>
#include <new>

namespace tarrowin {

namespace {

std::atomic<SecretBuffer::ReleaseWatch> g_releaseWatch{nullptr};

} // namespace

// The storage is not initialised; size_ starts at 0, so a byte counts as content only after
// resize().
SecretBuffer::SecretBuffer(std::size_t capacity)
    : data_(capacity > 0 ? new char[capacity] : nullptr), capacity_(capacity) {}

SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
    if (this != &other) {
        // The old secret is wiped before its pointer is replaced, as nothing could reach that
        // storage afterwards.
        clear();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void SecretBuffer::resize(std::size_t size) noexcept {
    size_ = std::min(size, capacity_);
}

void SecretBuffer::Wipe(char* storage, std::size_t size) noexcept {
    const ReleaseWatch watch = g_releaseWatch.load();
    if (watch)
        watch(Release::AboutToWipe, storage, size);
    SecureFill(storage, size, 0);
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

void WipeText(QString& text) noexcept {
    QString::DataPointer& d = text.data_ptr();
    // Shared or static text has other holders; none is detached without an allocation.
    if (!d.isShared() && d.constAllocatedCapacity() > 0) {
        // The text may begin some units into its allocation, so the start is stepped back by that
        // gap to make the capacity count from the true beginning.
        char16_t* const start = d.data() - d.freeSpaceAtBegin();
        SecretBuffer::Wipe(reinterpret_cast<char*>(start),
                           sizeof(char16_t) * static_cast<std::size_t>(d.constAllocatedCapacity()));
    }
    text.clear();
}

void WipeTexts(QStringList& texts) noexcept {
    // A list shared with a copy leaves its texts to that copy.
    if (texts.isDetached()) {
        for (QString& text : texts)
            WipeText(text);
    }
    texts.clear();
}

SecretText::SecretText(QAnyStringView text) {
    text.visit([this](auto view) {
        using View = decltype(view);
        if constexpr (std::is_same_v<View, QStringView>) {
            *this = WithCapacity(view.size());
            std::copy(view.utf16(), view.utf16() + view.size(), data());
            resize(view.size());
        } else if constexpr (std::is_same_v<View, QLatin1StringView>) {
            *this = WithCapacity(view.size());
            // Through unsigned char, so that byte E9 becomes U+00E9 and not a sign-extended FFE9.
            std::transform(view.begin(), view.end(), data(),
                           [](char c) { return char16_t(static_cast<unsigned char>(c)); });
            resize(view.size());
        } else {
            // UTF-8, decoded straight into the owned buffer.
            QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                               QStringConverter::Flag::ConvertInitialBom);
            *this = WithCapacity(decoder.requiredSpace(view.size()));
            // requiredSpace is an upper bound; the returned end tells how many units were really
            // written.
            const QChar* end = decoder.appendToBuffer(reinterpret_cast<QChar*>(data()),
                                                      QByteArrayView(view.data(), view.size()));
            resize(end - reinterpret_cast<const QChar*>(data()));
        }
    });
}

SecretText SecretText::WithCapacity(qsizetype capacity) {
    SecretText text;
    // A negative capacity becomes 0 before the cast, which would otherwise turn it into a huge
    // size. Each unit takes two bytes, so 5 units need 10.
    text.buffer_ = SecretBuffer(static_cast<std::size_t>(2 * std::max<qsizetype>(capacity, 0)));
    return text;
}

} // namespace tarrowin
