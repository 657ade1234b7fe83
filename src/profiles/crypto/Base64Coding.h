#pragma once

#include <QByteArray>

namespace tarrowin {

// RFC 4648 alphabet with "=" padding, no line breaks.
QByteArray Base64Encode(const QByteArray& bytes);
// Decodes only the whole groups of four; a trailing partial group is ignored; never fails.
QByteArray Base64Decode(const QByteArray& text);

} // namespace tarrowin
