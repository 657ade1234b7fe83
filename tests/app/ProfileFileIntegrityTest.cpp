// The window and the profile file: single-line inputs, other writers, and no silent loss.
#include "app/WindowTestSupport.h"
#include "profiles/ProfileList.h"
#include "support/LockFiles.h"
#include "support/ProfileFiles.h"
#include "support/TestFiles.h"
#include "support_qt/QtBridge.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

namespace tarrowin::test {
namespace {

const QString kPassword = QStringLiteral("secret");
const QStringList kEntries = {"office;gate.example;PKT7000U7001D200T7002T7003T7004T7005T7006",
                              "lab;10.1.2.3;PKU9000T9001T9002T9003T9004T9005T9006T9007"};
const QString kSaveQuestion = QStringLiteral("You added new unsave connections.\r\nWould you like to save?");

// The pasted texts a line break or NUL would have made into a file no password opens.
const QString kPastes[] = {QStringLiteral("h\n"), QStringLiteral("a\r\nb"), QStringLiteral("a\rb"),
                           QString::fromLatin1("a\0b", 3)};

QStringList LinesIn(const QString& path, const QString& password) {
    const std::optional<QStringList> lines = QtLines(UnlockedLines(path, password));
    if (!lines)
        ADD_FAILURE() << "the file no longer unlocks";
    return lines.value_or(QStringList{});
}

// A window bound to a profile file of kEntries.
TForm1& BoundWindow(TForm1& window, ScriptedDialogs& dialogs) {
    dialogs.confirmMasked(kPassword);
    window.FormCreate();
    EXPECT_TRUE(window.Profiles().ProfileLoaded);
    return window;
}

class WindowProfileFile : public WindowTest {
protected:
    // A shown window bound to a file of kEntries, after an Add whose save failed: a folder in the
    // file's place makes the write fail, for root too. The file itself waits beside it.
    TForm1& windowWithAFailedAdd() {
        writeProfileFile(defaultPath(), kEntries, kPassword);
        TForm1& window = BoundWindow(shownForm(), dialogs_);
        EXPECT_TRUE(QFile::rename(defaultPath(), defaultPath() + ".away"));
        EXPECT_TRUE(QDir().mkdir(defaultPath()));
        dialogs_.confirmInput("new").pressButton(DialogButton::Ok); // the error box
        window.AddListBtnClick();
        return window;
    }
};

TEST_F(WindowProfileFile, PastedLineBreaksNeverReachTheFile) {
    writeProfileFile(defaultPath(), kEntries, kPassword);
    TForm1& window = BoundWindow(form(), dialogs_);
    // The ways text arrives in a field: typed or dropped (insert), pasted, or set.
    const std::function<void(QLineEdit&, const QString&)> arrivals[] = {
        [](QLineEdit& field, const QString& text) { field.insert(text); },
        [](QLineEdit& field, const QString& text) {
            QApplication::clipboard()->setText(text);
            field.paste();
        },
        [](QLineEdit& field, const QString& text) { field.setText(text); },
    };
    QStringList expected = kEntries;
    for (const QString& pasted : kPastes) {
        for (QLineEdit* field : {window.HostEdit, window.CommandEdit}) {
            for (const auto& arrive : arrivals) {
                SCOPED_TRACE(pasted.toStdString());
                window.HostEdit->setText("host");
                window.CommandEdit->setText("PKT1");
                field->clear();
                arrive(*field, pasted);
                EXPECT_EQ(field->text(), QtString(SingleLinePart(pasted.toStdU16String())));
                dialogs_.confirmInput("n");
                window.AddListBtnClick();
                expected.append(QtString(MakeProfileEntry(u"n", window.HostEdit->text().toStdU16String(),
                                                          window.CommandEdit->text().toStdU16String())));
            }
        }
    }
    EXPECT_EQ(QtLines(window.Profiles().ProfileLines), expected);
    EXPECT_EQ(LinesIn(defaultPath(), kPassword), expected);
}

TEST_F(WindowProfileFile, WindowAndCommandLineAddInTurn) {
    writeProfileFile(defaultPath(), kEntries, kPassword);
    TForm1& window = BoundWindow(form(), dialogs_);
    QStringList expected = kEntries;
    for (int round = 0; round < 2; ++round) {
        QProcess cli;
        cli.start(QStringLiteral(TARROWIN_BINARY_DIR "/src/tarrowin-knock"),
                  {"--add", QStringLiteral("cli%1").arg(round), "10.0.0.1", "PKT1", "--file", defaultPath()});
        ASSERT_TRUE(cli.waitForStarted());
        cli.write(kPassword.toUtf8() + "\n");
        cli.closeWriteChannel();
        ASSERT_TRUE(cli.waitForFinished(30000));
        ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
        expected.append(QStringLiteral("cli%1;10.0.0.1;PKT1").arg(round));

        window.HostEdit->setText("10.0.0.2");
        window.CommandEdit->setText("PKT2");
        dialogs_.confirmInput(QStringLiteral("gui%1").arg(round));
        window.AddListBtnClick();
        expected.append(QStringLiteral("gui%1;10.0.0.2;PKT2").arg(round));
        EXPECT_EQ(QtLines(window.Profiles().ProfileLines), expected);
        EXPECT_EQ(window.HostListView->topLevelItemCount(), expected.size());
        EXPECT_EQ(LinesIn(defaultPath(), kPassword), expected);
    }
    // A removal goes to the file's content as well: the first line equal to the selected one.
    window.HostListView->setCurrentItem(window.HostListView->topLevelItem(0));
    window.RemoveBtnClick();
    expected.removeFirst();
    EXPECT_EQ(LinesIn(defaultPath(), kPassword), expected);
}

TEST_F(WindowProfileFile, AFileThatNoLongerUnlocksKeepsTheChangeUnsaved) {
    writeProfileFile(defaultPath(), kEntries, kPassword);
    TForm1& window = BoundWindow(form(), dialogs_);
    writeProfileFile(defaultPath(), {"theirs;h;PK"}, "another password");
    QFile file(defaultPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray theirs = file.readAll();
    file.close();
    dialogs_.confirmInput("mine").pressButton(DialogButton::Ok);
    window.AddListBtnClick();
    ASSERT_EQ(dialogs_.calls().back().kind, DialogKind::MessageDlg); // the error box
    EXPECT_TRUE(QtString(dialogs_.calls().back().text).contains("no longer unlocks"))
        << Utf8(dialogs_.calls().back().text);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), theirs);
    EXPECT_TRUE(window.Profiles().HasUnsavedChanges());
    EXPECT_EQ(window.HostListView->topLevelItemCount(), kEntries.size() + 1);
}

// Another program keeps the file locked past the wait: the error box says so, the file stays as
// it was, and the change waits unsaved.
TEST_F(WindowProfileFile, AFileKeptLockedByAnotherProgramKeepsTheChangeUnsaved) {
    writeProfileFile(defaultPath(), kEntries, kPassword);
    TForm1& window = BoundWindow(form(), dialogs_);
    const QByteArray before = QtBytes(ReadBytes(defaultPath()));
    HeldLock held(defaultPath());
    ASSERT_TRUE(held.held());
    const ScopedEnvironment wait = ShortLockWait(200);
    dialogs_.confirmInput("mine").pressButton(DialogButton::Ok);
    window.AddListBtnClick();
    ASSERT_EQ(dialogs_.calls().back().kind, DialogKind::MessageDlg); // the error box
    EXPECT_TRUE(QtString(dialogs_.calls().back().text).contains("is being changed by another program"))
        << Utf8(dialogs_.calls().back().text);
    EXPECT_EQ(QtBytes(ReadBytes(defaultPath())), before);
    EXPECT_TRUE(window.Profiles().HasUnsavedChanges());
    EXPECT_EQ(window.HostListView->topLevelItemCount(), kEntries.size() + 1);
}

// A save that fails while a file is bound: the change stays, and closing asks what to do with it.
TEST_F(WindowProfileFile, AFailedSaveIsOfferedAgainAtClose) {
    TForm1& window = windowWithAFailedAdd();
    EXPECT_TRUE(window.Profiles().HasUnsavedChanges());
    EXPECT_EQ(window.HostListView->topLevelItemCount(), kEntries.size() + 1);

    // Cancel and a closed box go back to the window; so does a failed "save again".
    dialogs_.pressButton(DialogButton::Cancel)
        .pressButton(DialogButton::None)
        .pressButton(DialogButton::Yes)
        .pressButton(DialogButton::Ok);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(window.close());
        EXPECT_TRUE(window.isVisible());
    }
    // Yes once the file can be written again: saved, then closed.
    ASSERT_TRUE(QDir().rmdir(defaultPath()));
    ASSERT_TRUE(QFile::rename(defaultPath() + ".away", defaultPath()));
    dialogs_.pressButton(DialogButton::Yes);
    EXPECT_TRUE(window.close());
    EXPECT_EQ(LinesIn(defaultPath(), kPassword),
              kEntries + QStringList{"new;127.0.0.1;PKT37215T37216T37217"});
}

TEST_F(WindowProfileFile, NoAtCloseDiscardsAFailedChange) {
    TForm1& window = windowWithAFailedAdd();
    dialogs_.pressButton(DialogButton::No);
    EXPECT_TRUE(window.close());
}

TEST_F(WindowProfileFile, EscapeAtTheSaveQuestionGoesBackToTheWindow) {
    TForm1& window = shownForm();
    window.FormCreate();
    dialogs_.confirmInput("n");
    window.AddListBtnClick();
    dialogs_.pressButton(DialogButton::None);
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(QtString(dialogs_.calls().back().text), kSaveQuestion);
    dialogs_.pressButton(DialogButton::No);
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(QFile::exists(defaultPath()));
}

TEST_F(WindowProfileFile, NewFileNamesThatWouldLoseAFileAreRefusedOrAsked) {
    writeProfileFile(defaultPath(), kEntries, kPassword);
    TForm1& window = shownForm();
    dialogs_.cancelMasked();
    window.FormCreate();
    dialogs_.confirmInput("n");
    window.AddListBtnClick();
    const auto save = [this](const QString& name) {
        dialogs_.pressButton(DialogButton::Yes).confirmMasked("pw").confirmMasked("pw").confirmInput(name);
    };
    // An empty name: refused in the error box, the window stays open.
    save("");
    dialogs_.pressButton(DialogButton::Ok);
    EXPECT_FALSE(window.close());
    EXPECT_EQ(dialogs_.calls().back().text, u"'' is not a valid file name.");
    // The default file's own name: asked first; No asks for a name again, Cancel there goes back to
    // the window with the list.
    save("knock");
    dialogs_.pressButton(DialogButton::No).cancelInput();
    EXPECT_FALSE(window.close());
    EXPECT_EQ(LinesIn(defaultPath(), kPassword), kEntries);
    // Yes replaces it.
    save("knock");
    dialogs_.pressButton(DialogButton::Yes);
    EXPECT_TRUE(window.close());
    EXPECT_EQ(LinesIn(defaultPath(), "pw"), QStringList{"n;127.0.0.1;PKT37215T37216T37217"});
}

} // namespace
} // namespace tarrowin::test
