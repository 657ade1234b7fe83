#include "profiles/ProfileList.h"

#include <gtest/gtest.h>

using namespace tarrowin;

namespace {

struct ParseCase {
    const char16_t* line;
    const char16_t* name;
    const char16_t* host;
    const char16_t* command;
};

TEST(ProfileList, ParseTakesOnlyTheFirstTwoSeparators) {
    const ParseCase cases[] = {
        {u"home;127.0.0.1;PKT1T2", u"home", u"127.0.0.1", u"PKT1T2"},
        {u"a;b;c;d;e", u"a", u"b", u"c;d;e"},
        {u"na;me;host;PKT1", u"na", u"me", u"host;PKT1"},
        {u"name;;", u"name", u"", u""},
        {u"name;host", u"name", u"", u""}, // one separator: the name only
        {u"no separators", u"", u"", u""},
        {u"", u"", u"", u""},
        {u"  ; h ; c ", u"  ", u" h ", u" c "},
    };
    for (const auto& c : cases) {
        const TProfileEntry e = ParseProfileEntry(QString::fromUtf16(c.line));
        SCOPED_TRACE(QString::fromUtf16(c.line).toStdString());
        EXPECT_EQ(e.Name, QString::fromUtf16(c.name));
        EXPECT_EQ(e.Host, QString::fromUtf16(c.host));
        EXPECT_EQ(e.Command, QString::fromUtf16(c.command));
    }
}

TEST(ProfileList, TextAndSplitRoundTrip) {
    const QStringList lines{"a;b;c", QString::fromUtf16(u"\u00e9;\u4e2d;PK"), "x;;"};
    EXPECT_EQ(ProfileText(lines),
              QString("a;b;c\r\n") + QString::fromUtf16(u"\u00e9;\u4e2d;PK") + "\r\nx;;\r\n");
    EXPECT_EQ(SplitProfileText(ProfileText(lines)), lines);
    EXPECT_EQ(ProfileText({}), QString());
}

TEST(ProfileList, SplitFollowsTheLoadingRule) {
    struct Case {
        QString text;
        QStringList lines;
    };
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\rb", {"a", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {QString("a\r\nb") + QChar(u'\0') + "c\r\nd", {"a", "b"}},
        {"\r\n", {""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitProfileText(c.text), c.lines) << c.text.toStdString();
}

} // namespace
