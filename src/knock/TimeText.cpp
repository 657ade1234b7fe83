#include "knock/TimeText.h"

#include <cwchar>
#include <vector>

namespace tarrowin {

std::u16string FormatLongTime(const std::tm& time) {
    // The wide form gives the locale's text as code points whatever the locale's byte encoding.
    for (std::size_t size = 64; size <= 4096; size *= 4) {
        std::vector<wchar_t> buffer(size);
        const std::size_t length = std::wcsftime(buffer.data(), buffer.size(), L"%X", &time);
        if (length > 0) {
            std::u16string text;
            for (std::size_t i = 0; i < length; ++i) {
                const auto c = static_cast<char32_t>(buffer[i]);
                if (c < 0x10000) {
                    text += static_cast<char16_t>(c);
                } else {
                    text += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
                    text += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
                }
            }
            return text;
        }
    }
    // Zero for every size: the locale's format is empty.
    return {};
}

std::u16string LocalTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return FormatLongTime(local);
}

} // namespace tarrowin
