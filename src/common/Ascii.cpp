/*
 * Folds UTF-16 text to ASCII and tests bytes for it.
 */
#include "common/Ascii.h"

#include <algorithm>

namespace tarrowin {

char* FoldToAscii(std::u16string_view text, char* out) noexcept {
    return std::transform(text.begin(), text.end(), out,
                          [](char16_t unit) { return unit < 0x80 ? static_cast<char>(unit) : '?'; });
}

bool IsAsciiBytes(std::string_view bytes) noexcept {
    // Without the cast, a signed char of 0x80 or above would be negative and pass.
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace tarrowin
