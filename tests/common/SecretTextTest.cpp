#include "common/SecretText.h"
#include "support/ReleasedSecrets.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <algorithm>

namespace tarrowin::test {
namespace {

class SecretTextTest : public ::testing::Test {
protected:
    const QList<Released>& released() const { return watch_.list(); }

private:
    ReleasedSecrets watch_;
};

TEST_F(SecretTextTest, EveryFormOfATextGivesTheSameUnits) {
    const QString text = QString::fromUtf8("p\u00e4ss \U0001D11E");
    EXPECT_EQ(SecretText(text).view(), text);
    EXPECT_EQ(SecretText(text.toUtf8()).view(), text);
    EXPECT_EQ(SecretText(QLatin1StringView("p\xe4ss")).view(), QString::fromUtf8("p\u00e4ss"));
    EXPECT_TRUE(SecretText(QString()).isEmpty());
    EXPECT_EQ(SecretText(text), text);
    EXPECT_FALSE(SecretText(text) == QStringLiteral("other"));
    EXPECT_EQ(SecretText(text).clone(), SecretText(text));
}

TEST_F(SecretTextTest, MovingHandsTheStorageOverAndLeavesNothingBehind) {
    SecretText first(QStringLiteral("first secret"));
    const char16_t* storage = first.data();
    SecretText moved(std::move(first));
    EXPECT_EQ(moved.data(), storage); // the same storage, not a copy of it
    EXPECT_TRUE(first.isEmpty());     // NOLINT(bugprone-use-after-move): what a move leaves
    EXPECT_TRUE(released().isEmpty());

    // Assigned over, the old storage is wiped before it goes.
    moved = SecretText(QStringLiteral("second"));
    ASSERT_EQ(released().size(), 1);
    EXPECT_TRUE(released()[0].before.contains(Utf16Bytes(QStringLiteral("first secret"))));
    EXPECT_TRUE(AllZero(released()[0].after));
    EXPECT_EQ(moved, QStringLiteral("second"));
}

TEST_F(SecretTextTest, DestroyedOrClearedTheStorageHoldsOnlyZeros) {
    { const SecretText gone(QStringLiteral("destroyed")); }
    SecretText cleared(QStringLiteral("cleared"));
    cleared.clear();
    EXPECT_TRUE(cleared.isEmpty());
    SecretBuffer bytes(4);
    std::copy_n("raw!", 4, bytes.data());
    bytes.resize(4);
    bytes = SecretBuffer();

    ASSERT_EQ(released().size(), 3);
    EXPECT_TRUE(released()[0].before.contains(Utf16Bytes(QStringLiteral("destroyed"))));
    EXPECT_TRUE(released()[1].before.contains(Utf16Bytes(QStringLiteral("cleared"))));
    EXPECT_EQ(released()[2].before, QByteArray("raw!"));
    for (const Released& one : released())
        EXPECT_TRUE(AllZero(one.after));
}

// A QString that holds secret text is wiped in place where nothing else holds it, over its whole
// allocation (a text cut at its front keeps the cut part there); a shared one is only let go,
// and its other holder keeps it whole. A list is the same for each of its texts.
TEST_F(SecretTextTest, AQStringIsWipedWhereNothingElseHoldsIt) {
    QString alone = QString::fromUtf8("cut off: alone");
    alone.remove(0, 9);
    const QString held = QString::fromUtf8("held");
    QString copy = held;
    QStringList lines{QString::fromUtf8("line one"), QString::fromUtf8("line two"), held};
    const QStringList list{QString::fromUtf8("listed")};
    QStringList listCopy = list;

    WipeText(alone);
    WipeText(copy);
    WipeTexts(lines);
    WipeTexts(listCopy);

    EXPECT_TRUE(alone.isEmpty() && copy.isEmpty() && lines.isEmpty() && listCopy.isEmpty());
    EXPECT_EQ(held, QStringLiteral("held"));
    EXPECT_EQ(list, QStringList{QStringLiteral("listed")});
    ASSERT_EQ(released().size(), 3);
    EXPECT_TRUE(released()[0].before.contains(Utf16Bytes(QStringLiteral("cut off: alone"))));
    EXPECT_TRUE(released()[1].before.contains(Utf16Bytes(QStringLiteral("line one"))));
    EXPECT_TRUE(released()[2].before.contains(Utf16Bytes(QStringLiteral("line two"))));
    for (const Released& one : released())
        EXPECT_TRUE(AllZero(one.after));
}

TEST_F(SecretTextTest, ResizeStaysWithinTheCapacity) {
    SecretText text = SecretText::WithCapacity(3);
    EXPECT_EQ(text.capacity(), 3);
    EXPECT_TRUE(text.isEmpty());
    std::copy_n(u"abc", 3, text.data());
    text.resize(10);
    EXPECT_EQ(text, QStringLiteral("abc"));
}

} // namespace
} // namespace tarrowin::test
