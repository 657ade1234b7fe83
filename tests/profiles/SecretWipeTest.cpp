// The password and the unlocked plain text live only in SecretText buffers, and those hold none of
// their bytes once they are released: checked on the buffers themselves as they go.

#include "common/Path.h"
#include "common/Secret.h"
#include "profiles/ProfileFile.h"
#include "profiles/ProfileList.h"
#include "profiles/ProfileSession.h"
#include "profiles/crypto/BlowfishCipher.h"
#include "support/ReleasedSecrets.h"
#include "support/ScriptedDialogs.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarrowin::test {
namespace {

// Watches the owners' releases for the life of a test.
class SecretWipe : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    std::u16string path() const { return dir_.path() + u"/knock.klf"; }

    // How many released buffers held the text's bytes before they were wiped.
    std::ptrdiff_t Held(const std::u16string& text) const { return watch_.held(text); }
    void ExpectAllWiped() const { EXPECT_TRUE(watch_.allWiped()) << "a released buffer still holds bytes"; }

    const TextList entries_{u"home;127.0.0.1;PKT37215T37216T37217",
                            std::u16string(u"caf\u00e9;h\u00f4te;PKT1")};
    const std::u16string password_ = std::u16string(u"s3cret p\u00e4ssword");

private:
    TempDir dir_;
    ReleasedSecrets watch_;
};

TEST_F(SecretWipe, AfterUnlockAndClearThePasswordAndThePlainTextAreGone) {
    TBlowfish cipher;
    SaveProfileFile(cipher, entries_, password_, path());
    {
        ProfileSession session;
        ScriptedDialogs dialogs;
        dialogs.confirmMasked(u"wrong").pressButton(DialogButton::Retry).confirmMasked(password_);
        ASSERT_EQ(StartupUnlock(session, dialogs, path()), UnlockOutcome::Unlocked);
        EXPECT_EQ(session.ProfileLines, entries_);
        EXPECT_EQ(session.ProfilePassword(), password_);
        // A change is saved under the kept password.
        session.AddProfile(u"work;gate;PKU1000");
        session.Reset();
        EXPECT_TRUE(session.ProfilePassword().isEmpty());
    }
    // The prompt's value and the store's copy; the text that the unlock decrypted, and each line
    // cut from it or written, once the window's list let go of them too.
    EXPECT_GE(Held(password_), 2);
    EXPECT_GE(Held(ProfileText(entries_)), 1);
    for (const std::u16string& line : entries_ + TextList{u"work;gate;PKU1000"})
        EXPECT_GE(Held(line), 1) << ToStd(line);
    ExpectAllWiped();
}

TEST_F(SecretWipe, TheNewPasswordOfTheCloseTimeSaveIsWipedWithTheStore) {
    {
        ProfileSession session;
        session.ProfileLines = entries_;
        ScriptedDialogs dialogs;
        dialogs.pressButton(DialogButton::Yes).confirmMasked(password_).confirmMasked(password_);
        ASSERT_TRUE(CloseSaveOffer(session, dialogs, AbsoluteFolder(path()) + u"/", path()));
        EXPECT_EQ(session.ProfilePassword(), password_);
        session.Reset();
    }
    // The entry, its confirmation and the store's copy.
    EXPECT_GE(Held(password_), 3);
    ExpectAllWiped();
    // What was written unlocks with that password.
    TBlowfish cipher;
    EXPECT_EQ(UnlockProfileContent(cipher, *LoadProfileFile(path()), password_), entries_);
}

} // namespace
} // namespace tarrowin::test
