#pragma once

#include "common/Text.h"

#include <QString>
#include <QStringDecoder>

#include <string>
#include <string_view>

// Where Qt's texts meet the knock core's: the window and the profile layer convert here.
namespace tarrowin {

inline QString QtText(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::u16string CoreText(const QString& text) {
    return text.toStdU16String();
}

// A command-line argument in the locale's encoding, taken as given: a leading U+FEFF is a character
// of it, not a byte-order mark to drop (as Qt's own conversions do).
inline QString ArgumentText(const char* argument) {
    QStringDecoder decoder(QStringConverter::System,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(argument));
}

inline QString FoldLineBreaks(const QString& text) {
    return QtText(FoldLineBreaks(CoreText(text)));
}

} // namespace tarrowin
