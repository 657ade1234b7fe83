/*
 * Gives Qt texts the fold of FoldToAscii.
 */
#include "common/AsciiBytes.h"

#include "common/Ascii.h"

namespace tarrowin {

QByteArray AsciiBytes(const QString& text) {
    // May start uninitialized because the fold writes exactly one byte per unit.
    QByteArray bytes(text.size(), Qt::Uninitialized);
    FoldToAscii(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                    static_cast<std::size_t>(text.size())),
                bytes.data());
    return bytes;
}

} // namespace tarrowin
