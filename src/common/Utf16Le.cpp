#include "common/Utf16Le.h"

#include <bit>
#include <cstring>

namespace tarrowin {

std::uint8_t* WriteUtf16Le(QStringView text, std::uint8_t* out) noexcept {
    const auto size = static_cast<std::size_t>(2 * text.size());
    if constexpr (std::endian::native == std::endian::little) {
        if (size > 0)
            std::memcpy(out, text.utf16(), size);
        return out + size;
    }
    for (QChar c : text) {
        const char16_t unit = c.unicode();
        *out++ = static_cast<std::uint8_t>(unit & 0xFF);
        *out++ = static_cast<std::uint8_t>(unit >> 8);
    }
    return out;
}

void Utf16LeToNative(char16_t* units, qsizetype count) noexcept {
    if constexpr (std::endian::native == std::endian::big) {
        for (qsizetype i = 0; i < count; ++i)
            units[i] = static_cast<char16_t>(units[i] << 8 | units[i] >> 8);
    }
}

} // namespace tarrowin
