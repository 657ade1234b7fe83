#pragma once

#include "common/Text.h"

#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <QStringView>

#include <string>
#include <string_view>

// The one place where Qt's texts meet the core's: the window converts here.
namespace tarrowin {

inline QString QtText(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::u16string CoreText(QStringView text) {
    return std::u16string(text.utf16(), static_cast<std::size_t>(text.size()));
}

inline std::u16string_view CoreView(QStringView text) {
    return {text.utf16(), static_cast<std::size_t>(text.size())};
}

inline TextList CoreTexts(const QStringList& texts) {
    TextList list;
    list.reserve(static_cast<std::size_t>(texts.size()));
    for (const QString& text : texts)
        list.push_back(CoreText(text));
    return list;
}

// A command-line argument in the locale's encoding, taken as given: a leading U+FEFF is a character
// of it, not a byte-order mark to drop (as Qt's own conversions do).
inline QString ArgumentText(const char* argument) {
    QStringDecoder decoder(QStringConverter::System,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(argument));
}

inline QString FoldLineBreaks(const QString& text) {
    return QtText(FoldLineBreaks(CoreView(text)));
}

} // namespace tarrowin
