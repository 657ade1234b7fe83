/*
 * Checks the time text and its reduction to bytes, where each UTF-16 code unit gives one byte and
 * non-ASCII units become '?'.
 */
#include "knock/TimeText.h"
#include "common/Text.h"

#include <gtest/gtest.h>

#include <clocale>

using namespace tarrowin;

namespace {

TEST(AsciiBytes, OneBytePerCodeUnit) {
    struct Case {
        const char16_t* text;
        std::string bytes;
    };
    // U+007F is the last code unit kept as it is; U+0080 is the first to become '?'.
    const Case cases[] = {
        {u"", ""},
        {u"13:05:09", "13:05:09"},
        {u"\u007F\u0080", "\x7F?"},
        {u"1:05:09 \u5348\u5F8C", "1:05:09 ??"},
        {u"09:41 \U0001F600", "09:41 ??"}, // a surrogate pair is two code units
        {u"caf\u00e9", "caf?"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AsciiBytes(c.text), c.bytes);
    }
}

TEST(TimeText, FollowsTheLocaleTimeFormat) {
    // The C locale writes two-digit hours, minutes and seconds: 8 characters.
    const std::string saved = std::setlocale(LC_TIME, nullptr);
    // The locale belongs to the whole process, so the former one is put back at the end. Its name
    // was copied into a string because a later setlocale call may overwrite the returned buffer.
    std::setlocale(LC_TIME, "C");
    std::tm time{};
    time.tm_hour = 13;
    time.tm_min = 5;
    time.tm_sec = 9;
    EXPECT_EQ(FormatLongTime(time), u"13:05:09");
    EXPECT_EQ(LocalTimeText().size(), 8);
    std::setlocale(LC_TIME, saved.c_str());
}

} // namespace
