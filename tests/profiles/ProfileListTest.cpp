/*
 * Pins down the text rules of the profile list: how one line divides into name, host and command,
 * and how a list becomes one text and comes back from it.
 */
#include "profiles/ProfileList.h"
#include "support/TestText.h"

#include <gtest/gtest.h>

using namespace tarrowin;
using tarrowin::test::Lines;

namespace {

struct ParseCase {
    const char16_t* line;
    const char16_t* name;
    const char16_t* host;
    const char16_t* command;
};

TEST(ProfileList, ParseTakesOnlyTheFirstTwoSeparators) {
    // What follows the second separator is the command with its own separators, and blanks are
    // kept. A line without a second separator has no host, even if text follows the first.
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
        const TProfileEntry e = ParseProfileEntry(c.line);
        SCOPED_TRACE(Utf8(c.line));
        EXPECT_EQ(e.Name, c.name);
        EXPECT_EQ(e.Host, c.host);
        EXPECT_EQ(e.Command, c.command);
    }
}

TEST(ProfileList, TextAndSplitRoundTrip) {
    const TextList lines{u"a;b;c", u"\u00e9;\u4e2d;PK", u"x;;"};
    EXPECT_EQ(ProfileText(lines), std::u16string(u"a;b;c\r\n") + u"\u00e9;\u4e2d;PK" + u"\r\nx;;\r\n");
    EXPECT_EQ(SplitProfileText(ProfileText(lines)), lines);
    EXPECT_EQ(ProfileText({}), std::u16string());
}

TEST(ProfileList, SplitFollowsTheLoadingRule) {
    struct Case {
        std::u16string text;
        TextList lines;
    };
    // CR LF, CR and LF each end one line, so "a\n\rb" holds an empty line between two breaks. A
    // break at the end adds no line, yet "\r\n" alone is one empty line. A zero character ends the
    // text and drops "c" and "d".
    const Case cases[] = {
        {u"", {}},
        {u"a", Lines({"a"})},
        {u"a\r\nb\r\n", Lines({"a", "b"})},
        {u"a\nb\n", Lines({"a", "b"})},
        {u"a\rb", Lines({"a", "b"})},
        {u"a\n\rb", Lines({"a", "", "b"})},
        {u"a\r\n\r\nb", Lines({"a", "", "b"})},
        {std::u16string(u"a\r\nb") + u'\0' + u"c\r\nd", Lines({"a", "b"})},
        {u"\r\n", Lines({""})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitProfileText(c.text), c.lines) << Utf8(c.text);
}

} // namespace
