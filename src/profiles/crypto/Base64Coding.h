#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarrowin {

// RFC 4648 alphabet with "=" padding, no line breaks.
std::string Base64Encode(std::string_view bytes);
// Decodes only the whole groups of four; a trailing partial group is ignored; never fails.
std::string Base64Decode(std::string_view text);

// The same coding between raw bytes and UTF-16 text, with no copy in between.
// The text of size bytes has Base64TextLength(size) characters.
constexpr std::size_t Base64TextLength(std::size_t size) {
    return (size + 2) / 3 * 4;
}
void Base64EncodeTo(const std::uint8_t* bytes, std::size_t size, char16_t* text);
void Base64EncodeTo(const std::uint8_t* bytes, std::size_t size, char* text);
// Needs room for 3 bytes per whole group of text; returns the count of bytes written. A code unit
// outside ASCII reads as '?', as the 8-bit form of the text would have it.
std::size_t Base64DecodeTo(std::u16string_view text, std::uint8_t* bytes);
std::size_t Base64DecodeTo(std::string_view text, std::uint8_t* bytes);

} // namespace tarrowin
