#pragma once

#include <string_view>

namespace tarrowin {

// The fold of a UTF-16 text to one byte per code unit: a unit below 0x80 is that byte, every other
// unit is "?". Writes text.size() bytes to out and returns their end.
char* FoldToAscii(std::u16string_view text, char* out) noexcept;

// Whether every byte is below 0x80.
bool IsAsciiBytes(std::string_view bytes) noexcept;

} // namespace tarrowin
