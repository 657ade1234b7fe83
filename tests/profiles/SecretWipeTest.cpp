// The password and the unlocked plain text live only in SecretText buffers, and those hold none of
// their bytes once they are released: checked on the buffers themselves as they go.

#include "common/SecretText.h"
#include "profiles/ProfileFile.h"
#include "profiles/ProfileList.h"
#include "profiles/ProfileSession.h"
#include "profiles/crypto/BlowfishCipher.h"
#include "support/ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>

namespace tarrowin::test {
namespace {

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

QByteArray Utf16Bytes(const QString& text) {
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), 2 * text.size());
}

TEST(SecretWipe, AfterUnlockAndClearThePasswordAndThePlainTextAreGone) {
    const QStringList entries{"home;127.0.0.1;PKT37215T37216T37217",
                              QString::fromUtf8("caf\u00e9;h\u00f4te;PKT1")};
    const QString password = QString::fromUtf8("s3cret p\u00e4ssword");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.path() + "/knock.klf";
    TBlowfish cipher;
    SaveProfileFile(cipher, entries, password, path);

    g_released.clear();
    SecretBuffer::SetReleaseWatch(Note);
    {
        ProfileSession session;
        ScriptedDialogs dialogs;
        dialogs.confirmMasked("wrong").pressButton(DialogButton::Retry).confirmMasked(password);
        ASSERT_EQ(StartupUnlock(session, dialogs, path), UnlockOutcome::Unlocked);
        EXPECT_EQ(session.ProfileLines, entries);
        EXPECT_EQ(session.ProfilePassword(), password);
        // A change is saved under the kept password.
        session.AddProfile("work;gate;PKU1000");
        session.Reset();
        EXPECT_TRUE(session.ProfilePassword().isEmpty());
    }
    SecretBuffer::SetReleaseWatch(nullptr);

    const QByteArray passwordBytes = Utf16Bytes(password);
    const QByteArray plainBytes = Utf16Bytes(ProfileText(entries));
    const auto held = [](const QByteArray& secret) {
        return std::count_if(g_released.begin(), g_released.end(),
                             [&secret](const Released& r) { return r.before.contains(secret); });
    };
    // The prompt's value and the store's copy; the text that the unlock decrypted.
    EXPECT_GE(held(passwordBytes), 2);
    EXPECT_GE(held(plainBytes), 1);
    for (const Released& released : g_released)
        EXPECT_TRUE(std::all_of(released.after.begin(), released.after.end(), [](char c) { return c == 0; }))
            << "a released buffer still holds bytes";
}

} // namespace
} // namespace tarrowin::test
