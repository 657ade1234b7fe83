#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarrowin {

// Writes text as its UTF-16 code units, low byte first (2 * text.size() bytes), as the profile
// cipher and the key digest take a text; returns the end of what was written.
std::uint8_t* WriteUtf16Le(std::u16string_view text, std::uint8_t* out) noexcept;

// Puts code units read as UTF-16LE bytes into this machine's order, in place.
void Utf16LeToNative(char16_t* units, std::size_t count) noexcept;

} // namespace tarrowin
