#include "common/LineBreaks.h"

#include <gtest/gtest.h>

namespace tarrowin::test {
namespace {

TEST(FoldLineBreaks, EveryBreakBecomesOneLineFeed) {
    const struct {
        QString text;
        QString folded;
    } cases[] = {
        {"", ""},
        {"no break", "no break"},
        {"Socket Error # 11001\r\nHost not found.", "Socket Error # 11001\nHost not found."},
        {"lone\rcarriage return", "lone\ncarriage return"},
        {"already\nfolded", "already\nfolded"},
        {"\n\r", "\n\n"},   // LF CR is two breaks
        {"\r\r\n", "\n\n"}, // a CR before CR LF is a break of its own
        {"end\r\n", "end\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FoldLineBreaks(c.text), c.folded) << qPrintable(c.text.toUtf8().toPercentEncoding());
}

} // namespace
} // namespace tarrowin::test
