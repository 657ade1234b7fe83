#include "common/Text.h"

#include <gtest/gtest.h>

namespace tarrowin::test {
namespace {

TEST(FoldLineBreaks, EveryBreakBecomesOneLineFeed) {
    const struct {
        std::u16string text;
        std::u16string folded;
    } cases[] = {
        {u"", u""},
        {u"no break", u"no break"},
        {u"Socket Error # 11001\r\nHost not found.", u"Socket Error # 11001\nHost not found."},
        {u"lone\rcarriage return", u"lone\ncarriage return"},
        {u"already\nfolded", u"already\nfolded"},
        {u"\n\r", u"\n\n"},   // LF CR is two breaks
        {u"\r\r\n", u"\n\n"}, // a CR before CR LF is a break of its own
        {u"end\r\n", u"end\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FoldLineBreaks(c.text), c.folded) << Utf8(c.text);
}

// The command line reads its arguments and writes its output with these conversions, and so does
// the profile layer: they give what Qt's give, which the window uses (the expected texts are Qt's).
TEST(Utf8, ConvertsAsQtDoes) {
    const std::u16string replacement(1, u'\uFFFD');
    const struct {
        std::string input;
        std::u16string text;
        bool valid;
    } cases[] = {
        {"", u"", true},
        {"plain ASCII", u"plain ASCII", true},
        {"caf\xc3\xa9 \xe5\xaf\x86 \xf0\x9f\x98\x80", u"caf\u00e9 \u5bc6 \U0001F600",
         true}, // two, three, four bytes
        {"a\xff"
         "b",
         u"a" + replacement + u"b", false},             // a byte that starts nothing
        {"\xc3(", replacement + u"(", false},           // a sequence cut by another character
        {"\xc0\xaf", replacement + replacement, false}, // an overlong "/"
        {"\xed\xa0\x80z", replacement + replacement + replacement + u"z", false}, // an encoded surrogate
        {"\xf4\x90\x80\x80", replacement + replacement + replacement + replacement, false}, // above U+10FFFF
        {"end\xf0\x9f\x98", u"end" + replacement + replacement + replacement, false}, // cut off at the end
        {std::string("nul\0inside", 10), std::u16string(u"nul\0inside", 10), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf16(c.input), c.text) << c.input;
        const std::optional<std::u16string> strict = FromUtf8(c.input);
        EXPECT_EQ(strict.has_value(), c.valid) << c.input;
        if (strict)
            EXPECT_EQ(*strict, c.text);
    }
    const struct {
        std::u16string text;
        std::string utf8;
    } texts[] = {{u"", ""},
                 {u"caf\u00e9 \U0001F600", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
                 {std::u16string(1, char16_t(0xD800)) + u"x", "?x"},
                 {u"x" + std::u16string(1, char16_t(0xDC00)), "x?"}};
    for (const auto& t : texts)
        EXPECT_EQ(Utf8(t.text), t.utf8);
}

} // namespace
} // namespace tarrowin::test
