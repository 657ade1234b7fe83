/*
 * Moves text between this machine's char16_t order and little-endian bytes. The order is settled
 * at compile time, so a little-endian machine copies the units whole or leaves them untouched.
 */
#include "common/Utf16Le.h"

#include <bit>
#include <cstring>

namespace tarrowin {

std::uint8_t* WriteUtf16Le(std::u16string_view text, std::uint8_t* out) noexcept {
    const std::size_t size = 2 * text.size();
    if constexpr (std::endian::native == std::endian::little) {
        if (size > 0)
            std::memcpy(out, text.data(), size);
        return out + size;
    }
    for (const char16_t unit : text) {
        *out++ = static_cast<std::uint8_t>(unit & 0xFF);
        *out++ = static_cast<std::uint8_t>(unit >> 8);
    }
    return out;
}

void Utf16LeToNative(char16_t* units, std::size_t count) noexcept {
    if constexpr (std::endian::native == std::endian::big) {
        // Swaps the two bytes: 0x4100 becomes 0x0041.
        for (std::size_t i = 0; i < count; ++i)
            units[i] = static_cast<char16_t>(units[i] << 8 | units[i] >> 8);
    }
}

} // namespace tarrowin
