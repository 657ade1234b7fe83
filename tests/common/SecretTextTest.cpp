#include "common/SecretText.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>

#include <algorithm>

namespace tarrowin::test {
namespace {

// What the owners released while a test watched: each storage as it was before the wipe and after.
struct Released {
    QByteArray before;
    QByteArray after;
};
QList<Released> g_released;

void Note(SecretBuffer::Release stage, const char* storage, std::size_t capacity) {
    const QByteArray bytes(storage, static_cast<qsizetype>(capacity));
    if (stage == SecretBuffer::Release::AboutToWipe)
        g_released.append({bytes, {}});
    else
        g_released.last().after = bytes;
}

class SecretTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_released.clear();
        SecretBuffer::SetReleaseWatch(Note);
    }
    void TearDown() override { SecretBuffer::SetReleaseWatch(nullptr); }
};

QByteArray Utf16Bytes(const QString& text) {
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), 2 * text.size());
}

bool AllZero(const QByteArray& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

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
    EXPECT_TRUE(g_released.isEmpty());

    // Assigned over, the old storage is wiped before it goes.
    moved = SecretText(QStringLiteral("second"));
    ASSERT_EQ(g_released.size(), 1);
    EXPECT_TRUE(g_released[0].before.contains(Utf16Bytes(QStringLiteral("first secret"))));
    EXPECT_TRUE(AllZero(g_released[0].after));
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

    ASSERT_EQ(g_released.size(), 3);
    EXPECT_TRUE(g_released[0].before.contains(Utf16Bytes(QStringLiteral("destroyed"))));
    EXPECT_TRUE(g_released[1].before.contains(Utf16Bytes(QStringLiteral("cleared"))));
    EXPECT_EQ(g_released[2].before, QByteArray("raw!"));
    for (const Released& released : g_released)
        EXPECT_TRUE(AllZero(released.after));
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
