#include "common/Secret.h"
#include "common/Text.h"
#include "support/ReleasedSecrets.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarrowin::test {
namespace {

class SecretTextTest : public ::testing::Test {
protected:
    const std::vector<Released>& released() const { return watch_.list(); }

private:
    ReleasedSecrets watch_;
};

TEST_F(SecretTextTest, EveryFormOfATextGivesTheSameUnits) {
    const std::u16string text = u"p\u00e4ss \U0001D11E";
    EXPECT_EQ(SecretText(text).view(), text);
    EXPECT_EQ(SecretText(Utf8(text)).view(), text);
    EXPECT_EQ(SecretText("p\xc3\xa4ss").view(), u"p\u00e4ss");
    EXPECT_TRUE(SecretText(std::u16string()).isEmpty());
    EXPECT_EQ(SecretText(text), text);
    EXPECT_FALSE(SecretText(text) == u"other");
    EXPECT_EQ(SecretText(text).clone(), SecretText(text));
}

TEST_F(SecretTextTest, MovingHandsTheStorageOverAndLeavesNothingBehind) {
    SecretText first(std::u16string(u"first secret"));
    const char16_t* storage = first.data();
    SecretText moved(std::move(first));
    EXPECT_EQ(moved.data(), storage); // the same storage, not a copy of it
    EXPECT_TRUE(first.isEmpty());     // NOLINT(bugprone-use-after-move): what a move leaves
    EXPECT_TRUE(released().empty());

    // Assigned over, the old storage is wiped before it goes.
    moved = SecretText(std::u16string(u"second"));
    ASSERT_EQ(released().size(), 1u);
    EXPECT_NE(released()[0].before.find(Utf16Bytes(u"first secret")), std::string::npos);
    EXPECT_TRUE(AllZero(released()[0].after));
    EXPECT_EQ(moved, std::u16string(u"second"));
}

TEST_F(SecretTextTest, DestroyedOrClearedTheStorageHoldsOnlyZeros) {
    { const SecretText gone(std::u16string(u"destroyed")); }
    SecretText cleared(std::u16string(u"cleared"));
    cleared.clear();
    EXPECT_TRUE(cleared.isEmpty());
    SecretBuffer bytes(4);
    std::copy_n("raw!", 4, bytes.data());
    bytes.resize(4);
    bytes = SecretBuffer();

    ASSERT_EQ(released().size(), 3u);
    EXPECT_NE(released()[0].before.find(Utf16Bytes(u"destroyed")), std::string::npos);
    EXPECT_NE(released()[1].before.find(Utf16Bytes(u"cleared")), std::string::npos);
    EXPECT_EQ(released()[2].before, "raw!");
    for (const Released& one : released())
        EXPECT_TRUE(AllZero(one.after));
}

// A plain text that holds secret text is wiped in place over its whole allocation (a text cut at
// its end keeps the cut part there); a copy elsewhere is its holder's, and stays whole. A list is
// the same for each of its texts.
TEST_F(SecretTextTest, APlainTextIsWipedOverItsWholeAllocation) {
    std::u16string alone = u"alone, and cut off";
    alone.resize(5);
    const std::u16string held = u"held";
    std::u16string copy = held;
    TextList lines{u"line one", u"line two", held};
    const TextList list{u"listed"};
    TextList listCopy = list;

    WipeText(alone);
    WipeText(copy);
    WipeTexts(lines);
    WipeTexts(listCopy);

    EXPECT_TRUE(alone.empty() && copy.empty() && lines.empty() && listCopy.empty());
    EXPECT_EQ(held, u"held");
    EXPECT_EQ(list, TextList{u"listed"});
    ASSERT_EQ(released().size(), 6u);
    EXPECT_NE(released()[0].before.find(Utf16Bytes(u"and cut off")), std::string::npos);
    EXPECT_NE(released()[1].before.find(Utf16Bytes(u"held")), std::string::npos);
    EXPECT_NE(released()[2].before.find(Utf16Bytes(u"line one")), std::string::npos);
    EXPECT_NE(released()[3].before.find(Utf16Bytes(u"line two")), std::string::npos);
    EXPECT_NE(released()[5].before.find(Utf16Bytes(u"listed")), std::string::npos);
    for (const Released& one : released())
        EXPECT_TRUE(AllZero(one.after));
}

TEST_F(SecretTextTest, ResizeStaysWithinTheCapacity) {
    SecretText text = SecretText::WithCapacity(3);
    EXPECT_EQ(text.capacity(), 3u);
    EXPECT_TRUE(text.isEmpty());
    std::copy_n(u"abc", 3, text.data());
    text.resize(10);
    EXPECT_EQ(text, u"abc");
}

} // namespace
} // namespace tarrowin::test
