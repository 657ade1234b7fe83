#include "common/Text.h"

#include <QByteArray>
#include <QString>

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

// The command line reads its arguments and writes its output without Qt: the conversions must give
// what Qt's give, which the profile modes and the window use.
TEST(Utf8, ConvertsAsQtDoes) {
    const std::string inputs[] = {
        "",
        "plain ASCII",
        "caf\xc3\xa9 \xe5\xaf\x86 \xf0\x9f\x98\x80", // two, three and four bytes
        "a\xff"
        "b",                // a byte that starts nothing
        "\xc3(",            // a sequence cut by another character
        "\xc0\xaf",         // an overlong "/"
        "\xed\xa0\x80z",    // an encoded surrogate
        "\xf4\x90\x80\x80", // above U+10FFFF
        "end\xf0\x9f\x98",  // cut off at the end
        std::string("nul\0inside", 10),
    };
    for (const std::string& input : inputs) {
        const QString qt = QString::fromUtf8(input.data(), static_cast<qsizetype>(input.size()));
        EXPECT_EQ(Utf16(input), qt.toStdU16String()) << QByteArray::fromStdString(input).toHex().constData();
        const std::optional<std::u16string> strict = FromUtf8(input);
        EXPECT_EQ(strict.has_value(), !qt.contains(QChar::ReplacementCharacter))
            << QByteArray::fromStdString(input).toHex().constData();
        if (strict)
            EXPECT_EQ(*strict, qt.toStdU16String());
    }
    const std::u16string texts[] = {u"", u"caf\u00e9 \U0001F600", std::u16string(1, char16_t(0xD800)) + u"x",
                                    u"x" + std::u16string(1, char16_t(0xDC00))};
    for (const std::u16string& text : texts)
        EXPECT_EQ(Utf8(text), QString::fromStdU16String(text).toUtf8().toStdString());
}

} // namespace
} // namespace tarrowin::test
