#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The knock core's texts are UTF-16 (std::u16string): commands, hosts and messages are measured
// and cut by UTF-16 code units, as the window's texts are. Outside, texts are UTF-8.
namespace tarrowin {

// The UTF-16 form of UTF-8 text, or nothing when the bytes are not valid UTF-8 (an overlong form,
// a surrogate, a cut-off sequence, a value above U+10FFFF).
std::optional<std::u16string> FromUtf8(std::string_view utf8);

// The same, each byte of an invalid sequence becoming U+FFFD (for texts of the C library).
std::u16string Utf16(std::string_view utf8);

// The same into out, which has room for utf8.size() code units; returns the count written.
std::size_t DecodeUtf8To(std::string_view utf8, char16_t* out);
// The same for valid UTF-8 only: nothing (and out partly written) when it is not.
std::optional<std::size_t> DecodeUtf8StrictTo(std::string_view utf8, char16_t* out);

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

// A list of texts, such as the lines of a profile file.
using TextList = std::vector<std::u16string>;

// Whitespace as Unicode has it: tab to CR, space, U+0085, U+00A0 and the separators (Zs, Zl, Zp).
bool IsSpace(char16_t c) noexcept;
// The text without whitespace at either end.
std::u16string_view Trimmed(std::u16string_view text) noexcept;

// The text with A to Z (and the Kelvin sign, which is a "K") in lower case, for comparing it with
// lower-case ASCII keys; other characters stay as they are.
std::u16string LowerForKeys(std::u16string_view text);
// Whether a text equals an ASCII text when case is ignored: letters as Unicode's case folding has
// them, so that the long s stands for "s" and the Kelvin sign for "k".
bool EqualsIgnoringCase(std::u16string_view text, std::string_view ascii) noexcept;

// The parts of a text between separators, empty parts included unless skipEmpty.
TextList Split(std::u16string_view text, char16_t separator, bool skipEmpty = false);
// The texts with separator between them.
std::u16string Join(const TextList& texts, std::u16string_view separator);

// An int written in decimal, with an optional sign and whitespace at either end; nothing when the
// text is anything else or out of range.
std::optional<int> ParseInt(std::u16string_view text) noexcept;

// value in base 8 or 16 (lower-case digits), at least width digits, padded with zeros.
std::u16string Digits(std::uint64_t value, int base, int width);

} // namespace tarrowin
