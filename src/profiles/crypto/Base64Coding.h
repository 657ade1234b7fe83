#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>
#include <cstdint>

namespace tarrowin {

// RFC 4648 alphabet with "=" padding, no line breaks.
QByteArray Base64Encode(const QByteArray& bytes);
// Decodes only the whole groups of four; a trailing partial group is ignored; never fails.
QByteArray Base64Decode(QByteArrayView text);

// The same coding between raw bytes and UTF-16 text, with no copy in between.
// The text of size bytes has Base64TextLength(size) characters.
constexpr qsizetype Base64TextLength(qsizetype size) {
    return (size + 2) / 3 * 4;
}
void Base64EncodeTo(const std::uint8_t* bytes, qsizetype size, char16_t* text);
void Base64EncodeTo(const std::uint8_t* bytes, qsizetype size, char* text);
// Needs room for 3 bytes per whole group of text; returns the count of bytes written. A code unit
// outside ASCII reads as '?', as the 8-bit form of the text would have it.
qsizetype Base64DecodeTo(QStringView text, std::uint8_t* bytes);
qsizetype Base64DecodeTo(QByteArrayView text, std::uint8_t* bytes);

} // namespace tarrowin
