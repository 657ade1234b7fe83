#include "common/AsciiBytes.h"

namespace tarrowin {

QByteArray AsciiBytes(const QString& text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar c : text) {
        bytes.append(c.unicode() < 0x80 ? static_cast<char>(c.unicode()) : '?');
    }
    return bytes;
}

} // namespace tarrowin
