#pragma once

#include "common/Text.h"

#include <QString>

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

inline QString FoldLineBreaks(const QString& text) {
    return QtText(FoldLineBreaks(CoreText(text)));
}

} // namespace tarrowin
