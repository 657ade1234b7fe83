#pragma once

#include <QByteArray>
#include <QString>

namespace tarrowin {

// One byte per UTF-16 code unit: a unit below 0x80 is that byte, every other unit is "?".
QByteArray AsciiBytes(const QString& text);

} // namespace tarrowin
