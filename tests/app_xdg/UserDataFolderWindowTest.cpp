// The window as the package builds it: its profile files live in the user's data folder.
#include "app/WindowTestSupport.h"
#include "profiles/ProfileLocation.h"
#include "support/ScopedEnvironment.h"
#include "support_qt/QtBridge.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarrowin;
using namespace tarrowin::test;

namespace {

// The folder the package's build chooses, for every case here.
class UserDataFolderKind : public ::testing::Environment {
public:
    // GoogleTest runs this before the first test, so no window is built under another folder kind.
    void SetUp() override { SetProfileFolderKind(ProfileFolderKind::Xdg); }
};

// Registered during static initialization, ahead of the test run. GoogleTest takes ownership of
// the object and deletes it.
const ::testing::Environment* const kUserDataFolder =
    ::testing::AddGlobalTestEnvironment(new UserDataFolderKind);

} // namespace

// Three windows follow one another on the same data folder: the first creates the profile file,
// the second opens it, and the third declines it and saves under a new name.
TEST(UserDataFolderWindow, SavesIntoANewOwnerOnlyFolderOffersThatFileAtStartAndKeepsNewNamesThere) {
    TestApplication();
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // Set before the first path is asked for, and kept to the end of the test so that all three
    // windows resolve to the same temporary folder.
    const ScopedEnvironment xdg("XDG_DATA_HOME", QFile::encodeName(root.path()).toStdString());
    const QString folder = root.filePath(QStringLiteral("tarrowin"));
    ASSERT_EQ(QtString(DefaultProfilePath()), folder + QStringLiteral("/knock.klf"));

    {
        ScriptedDialogs dialogs;
        TForm1Setup setup;
        setup.dialogs = &dialogs;
        TForm1 window(setup);
        window.FormCreate(); // no file: nothing asked
        window.show();
        window.HostEdit->setText(QStringLiteral("gate.example"));
        dialogs.confirmInput(QStringLiteral("office"));
        window.AddListBtn->click();
        // Closing with an unsaved profile asks whether to save, then for the new password and its
        // repetition. The answers are used in this order.
        dialogs.pressButton(DialogButton::Yes).confirmMasked("pw").confirmMasked("pw");
        EXPECT_TRUE(window.close());
    }
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    // The mask 07777 keeps the set-id and sticky bits as well, so the mode must be exactly 0700.
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    {
        ScriptedDialogs dialogs;
        dialogs.confirmMasked("pw");
        TForm1Setup setup;
        setup.dialogs = &dialogs;
        TForm1 window(setup);
        window.FormCreate();
        // One masked prompt and nothing else: the file saved by the first window was found without
        // asking for its name.
        EXPECT_EQ(dialogs.calls(), std::vector<DialogCall>{MaskedCall("Enter Password", "Password:", "")});
        EXPECT_TRUE(window.Profiles().ProfileLoaded);
        EXPECT_EQ(window.HostListView->topLevelItemCount(), 1);
        EXPECT_EQ(window.Profiles().ProfileFilePath(), DefaultProfilePath());
    }

    // A name typed at "New File" goes into the same folder.
    ScriptedDialogs dialogs;
    // Refusing the password leaves the existing file unopened, so the save at closing has to ask
    // for a file name, the fourth answer queued below. "other" becomes "other.klf".
    dialogs.cancelMasked();
    TForm1Setup setup;
    setup.dialogs = &dialogs;
    TForm1 window(setup);
    window.FormCreate();
    window.show();
    dialogs.confirmInput(QStringLiteral("lab"));
    window.AddListBtn->click();
    dialogs.pressButton(DialogButton::Yes).confirmMasked("pw").confirmMasked("pw").confirmInput("other");
    EXPECT_TRUE(window.close());
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/other.klf")));
}

// A data folder that another user made (here: one given to nobody) is refused at start and at the
// save, with the reason; nothing is read from it or written into it, and the window stays open.
TEST(UserDataFolderWindowRoot, AFolderOfAnotherUserIsRefusedWithTheReason) {
    // Only root may give a folder to another user, so the chown below would fail for anyone else.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to give the folder away";
    TestApplication();
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const ScopedEnvironment xdg("XDG_DATA_HOME", QFile::encodeName(root.path()).toStdString());
    const QString folder = root.filePath(QStringLiteral("tarrowin"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
    const QString why =
        QStringLiteral("The data folder \"%1\" is not safe to use: it is owned by nobody (65534)")
            .arg(folder);

    ScriptedDialogs dialogs;
    // Answers the error box that FormCreate raises about the folder.
    dialogs.pressButton(DialogButton::Ok);
    TForm1Setup setup;
    setup.dialogs = &dialogs;
    TForm1 window(setup);
    window.FormCreate();
    ASSERT_EQ(dialogs.calls().size(), 1);
    EXPECT_EQ(dialogs.calls().at(0).type, DialogType::Error);
    // Only the start of the text is compared; what follows the owner is left open.
    EXPECT_TRUE(QtString(dialogs.calls().at(0).text).startsWith(why)) << Utf8(dialogs.calls().at(0).text);

    window.show();
    dialogs.confirmInput(QStringLiteral("office"));
    window.AddListBtn->click();
    // The save still asks for the password twice before the folder is refused; the last Ok answers
    // that error box.
    dialogs.pressButton(DialogButton::Yes)
        .confirmMasked("pw")
        .confirmMasked("pw")
        .pressButton(DialogButton::Ok);
    EXPECT_FALSE(window.close());
    const DialogCall& box = dialogs.calls().back();
    EXPECT_EQ(box.type, DialogType::Error);
    EXPECT_TRUE(QtString(box.text).startsWith(why)) << Utf8(box.text);
    // Root could write here whoever owns the folder, so its emptiness shows that the program
    // itself held back. Hidden and system entries count too, which would reveal a leftover
    // temporary file.
    EXPECT_TRUE(QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    // The failed save keeps the added profile in the window, so nothing typed is lost.
    EXPECT_EQ(window.HostListView->topLevelItemCount(), 1);
    // Declining to save is the way out: the window then closes without touching the folder.
    dialogs.pressButton(DialogButton::No);
    EXPECT_TRUE(window.close());
}
