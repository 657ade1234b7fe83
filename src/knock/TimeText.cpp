#include "knock/TimeText.h"

#include <cwchar>
#include <vector>

namespace tarrowin {

QString FormatLongTime(const std::tm& time) {
    // The wide form gives the locale's text as code points whatever the locale's byte encoding.
    for (std::size_t size = 64; size <= 4096; size *= 4) {
        std::vector<wchar_t> buffer(size);
        const std::size_t length = std::wcsftime(buffer.data(), buffer.size(), L"%X", &time);
        if (length > 0) {
            return QString::fromWCharArray(buffer.data(), static_cast<qsizetype>(length));
        }
    }
    // Zero for every size: the locale's format is empty.
    return QString();
}

QString LocalTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return FormatLongTime(local);
}

} // namespace tarrowin
