#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace tarrowin {

// One byte per UTF-16 code unit: a unit below 0x80 is that byte, every other unit is "?".
QByteArray AsciiBytes(const QString& text);
// The same fold written to out, which has room for text.size() bytes; returns the end.
char* FoldToAscii(QStringView text, char* out) noexcept;

// Whether every byte, or every code unit, is below 0x80.
bool IsAscii(QByteArrayView bytes) noexcept;
bool IsAscii(QStringView text) noexcept;

} // namespace tarrowin
