// The window as the package builds it: its profile files live in the user's data folder.
#include "app/WindowTestSupport.h"
#include "profiles/ProfileFile.h"
#include "support/ScopedEnvironment.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tarrowin;
using namespace tarrowin::test;

TEST(UserDataFolderWindow, SavesIntoANewOwnerOnlyFolderOffersThatFileAtStartAndKeepsNewNamesThere) {
    TestApplication();
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const ScopedEnvironment xdg("XDG_DATA_HOME", QFile::encodeName(root.path()));
    const QString folder = root.filePath(QStringLiteral("tarrowin"));
    ASSERT_EQ(DefaultProfilePath(), folder + QStringLiteral("/knock.klf"));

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
        dialogs.pressButton(DialogButton::Yes).confirmMasked("pw").confirmMasked("pw");
        EXPECT_TRUE(window.close());
    }
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    {
        ScriptedDialogs dialogs;
        dialogs.confirmMasked("pw");
        TForm1Setup setup;
        setup.dialogs = &dialogs;
        TForm1 window(setup);
        window.FormCreate();
        EXPECT_EQ(dialogs.calls(), QList<DialogCall>{MaskedCall("Enter Password", "Password:", "")});
        EXPECT_TRUE(window.Profiles().ProfileLoaded);
        EXPECT_EQ(window.HostListView->topLevelItemCount(), 1);
        EXPECT_EQ(window.Profiles().ProfileFilePath(), DefaultProfilePath());
    }

    // A name typed at "New File" goes into the same folder.
    ScriptedDialogs dialogs;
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
