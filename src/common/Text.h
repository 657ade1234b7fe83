#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The knock core's texts are UTF-16 (std::u16string): commands, hosts and messages are measured
// and cut by UTF-16 code units, as the window's texts are. Outside, texts are UTF-8.
namespace tarrowin {

// The UTF-16 form of UTF-8 text, or nothing when the bytes are not valid UTF-8 (an overlong form,
// a surrogate, a cut-off sequence, a value above U+10FFFF).
std::optional<std::u16string> FromUtf8(std::string_view utf8);

// The same, each byte of an invalid sequence becoming U+FFFD (for texts of the C library).
std::u16string Utf16(std::string_view utf8);

// UTF-8 of the text; a lone surrogate becomes "?".
std::string Utf8(std::u16string_view text);

// ASCII (or Latin-1) bytes as UTF-16 code units, one each.
std::u16string Latin1(std::string_view text);

// A decimal number.
std::u16string Number(std::int64_t value);

bool IsAscii(std::u16string_view text);

// The text with every line break as a lone LF: CR LF and a CR on its own each become one LF.
// Texts of the system break lines with CR LF; Qt's widgets and the console break on LF.
std::u16string FoldLineBreaks(std::u16string_view text);

// One byte per UTF-16 code unit: a unit below 0x80 is that byte, every other unit is "?".
std::string AsciiBytes(std::u16string_view text);

} // namespace tarrowin
