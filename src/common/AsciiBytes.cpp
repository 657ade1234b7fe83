#include "common/AsciiBytes.h"

#include <algorithm>

namespace tarrowin {

QByteArray AsciiBytes(const QString& text) {
    QByteArray bytes(text.size(), Qt::Uninitialized);
    FoldToAscii(text, bytes.data());
    return bytes;
}

char* FoldToAscii(QStringView text, char* out) noexcept {
    return std::transform(text.utf16(), text.utf16() + text.size(), out,
                          [](char16_t unit) { return unit < 0x80 ? static_cast<char>(unit) : '?'; });
}

bool IsAscii(QByteArrayView bytes) noexcept {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool IsAscii(QStringView text) noexcept {
    return std::all_of(text.utf16(), text.utf16() + text.size(), [](char16_t unit) { return unit < 0x80; });
}

} // namespace tarrowin
