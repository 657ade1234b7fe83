/*
 * Takes the main window from FormCreate() to close() with scripted dialogs and profile files on
 * disk. Each test writes its file first, then queues the answers in the order the window will ask
 * for them, and only then makes the call that asks. The dialogs record what was asked, so the
 * tests compare both the questions and what they led to: the profile lines, the list's rows, the
 * exit request and the files. Most tests call FormCreate() themselves; the one for an exit at
 * start leaves that to RunApplication.
 */
#include "app/ApplicationRun.h"
#include "app/WindowTestSupport.h"
#include "support/ProfileFiles.h"
#include "support/TestFiles.h"
#include "support_qt/QtBridge.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

namespace tarrowin::test {
namespace {

using WindowFlows = WindowTest;

const QString kIncorrect =
    QStringLiteral("Incorrect password. Choose next action\r\nRetry - Reenter password\r\n"
                   "Ok - Load new empty profile\r\nCancel - Exit");
const QString kSaveQuestion = QStringLiteral("You added new unsave connections.\r\nWould you like to save?");
// The texts are compared exactly, so the blank before the line break here has to stay.
const QString kMismatch =
    QStringLiteral("Password and password confirmation did not match. \r\nRepeat the entry again.");
// Name, host and knock command, separated by semicolons; the first two become the list's columns 0
// and 1.
const QStringList kEntries = {"office;gate.example;PKT7000U7001D200T7002T7003T7004T7005T7006",
                              "lab;10.1.2.3;PKU9000T9001T9002T9003T9004T9005T9006T9007"};

// initial is the text already in the line when the prompt opens, which shows whether an earlier
// entry was kept.
DialogCall PasswordCall(const QString& initial) {
    return MaskedCall("Enter Password", "Password:", initial);
}
DialogCall IncorrectCall() {
    return MessageCall(kIncorrect, DialogType::Warning,
                       {DialogButton::Ok, DialogButton::Cancel, DialogButton::Retry}, DialogButton::Retry);
}

TEST_F(WindowFlows, TheRightPasswordFillsTheList) {
    writeProfileFile(defaultPath(), kEntries, "secret");
    dialogs_.confirmMasked("wrong").pressButton(DialogButton::Retry).confirmMasked("secret");
    TForm1& window = form();
    window.FormCreate();
    // The second prompt opens with "wrong" in it: Retry hands the refused password back for
    // correction.
    EXPECT_EQ(dialogs_.calls(),
              (std::vector<DialogCall>{PasswordCall(""), IncorrectCall(), PasswordCall("wrong")}));
    EXPECT_TRUE(window.Profiles().ProfileLoaded);
    EXPECT_EQ(QtLines(window.Profiles().ProfileLines), kEntries);
    // Fatal because topLevelItem(1) gives a null pointer when there are fewer than two rows.
    ASSERT_EQ(window.HostListView->topLevelItemCount(), 2);
    EXPECT_EQ(window.HostListView->topLevelItem(1)->text(0), "lab");
    EXPECT_EQ(window.HostListView->topLevelItem(1)->text(1), "10.1.2.3");
    EXPECT_FALSE(window.ExitRequested());
}

TEST_F(WindowFlows, NoFileAsksNothingAndStartsEmpty) {
    TForm1& window = form();
    window.FormCreate();
    EXPECT_TRUE(dialogs_.calls().empty());
    EXPECT_FALSE(window.Profiles().ProfileLoaded);
    EXPECT_EQ(window.HostListView->topLevelItemCount(), 0);
}

// In both cases the program goes on without a profile. Cancel at the password prompt does not ask
// for an exit, unlike Cancel at the warning that follows a wrong password.
TEST_F(WindowFlows, WrongPasswordThenOkOrCancelAtThePromptStartsEmpty) {
    writeProfileFile(defaultPath(), kEntries, "secret");
    const struct {
        const char* name;
        std::function<void(ScriptedDialogs&)> answers;
    } cases[] = {
        {"wrong, then OK",
         [](ScriptedDialogs& d) { d.confirmMasked("wrong").pressButton(DialogButton::Ok); }},
        {"Cancel at the prompt", [](ScriptedDialogs& d) { d.cancelMasked(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own dialogs and window, so no answer or state carries over. The window
        // holds a pointer to the dialogs, so they are declared first and destroyed after it.
        ScriptedDialogs dialogs;
        c.answers(dialogs);
        TForm1Setup setup;
        setup.dialogs = &dialogs;
        // The fixture's folder, so that this window finds the file written above.
        setup.appDirectory = appDirectory();
        TForm1 window(setup);
        window.FormCreate();
        EXPECT_FALSE(window.Profiles().ProfileLoaded);
        EXPECT_TRUE(window.Profiles().ProfileLines.empty());
        EXPECT_EQ(window.HostListView->topLevelItemCount(), 0);
        EXPECT_FALSE(window.ExitRequested());
    }
}

TEST_F(WindowFlows, WrongPasswordThenCancelAsksTheProgramToEnd) {
    writeProfileFile(defaultPath(), kEntries, "secret");
    // Kept to show that giving up on the password leaves the file as it was, byte for byte.
    const QByteArray before = QtBytes(ReadBytes(defaultPath()));
    dialogs_.confirmMasked("wrong").pressButton(DialogButton::Cancel);
    TForm1& window = form();
    window.FormCreate();
    EXPECT_TRUE(window.ExitRequested());
    EXPECT_TRUE(window.Profiles().ProfileLines.empty());
    QFile file(defaultPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
}

TEST_F(WindowFlows, AnExitChosenAtStartEndsTheProgramOnceTheWindowIsShown) {
    writeProfileFile(defaultPath(), kEntries, "secret");
    dialogs_.confirmMasked("wrong").pressButton(DialogButton::Cancel);
    TForm1& window = form();
    bool shown = false;
    QTimer probe;
    probe.setSingleShot(true);
    QObject::connect(&probe, &QTimer::timeout, [&] { shown = window.isVisible(); });
    // A timer of 0 ms fires once the event loop runs, so the probe sees the window as it is at
    // that moment, before the program ends.
    probe.start(0);
    EXPECT_EQ(RunApplication(window), 0);
    EXPECT_TRUE(shown);
    // Neither the close query nor FormClose ran: the window was never closed.
    EXPECT_TRUE(window.isVisible());
    // The password prompt and the warning; a save question at the end would be a third.
    EXPECT_EQ(dialogs_.calls().size(), 2);
}

TEST_F(WindowFlows, AnUnreadableFileShowsTheErrorAndOpensEmpty) {
    // A folder where the file should be: it is there but cannot be read as a file.
    ASSERT_TRUE(QDir().mkdir(defaultPath()));
    // A single answer is queued, for the error box: the file fails before any password is asked
    // for.
    dialogs_.pressButton(DialogButton::Ok);
    TForm1& window = form();
    window.FormCreate();
    ASSERT_EQ(dialogs_.calls().size(), 1);
    EXPECT_EQ(dialogs_.calls().at(0).type, DialogType::Error);
    EXPECT_FALSE(window.Profiles().ProfileLoaded);
    EXPECT_EQ(window.HostListView->topLevelItemCount(), 0);
}

TEST_F(WindowFlows, ClosingWithNewEntriesSavesThemUnderAConfirmedPassword) {
    TForm1& window = form();
    window.FormCreate();
    window.show();
    window.HostEdit->setText("gate.example");
    // Answers the name prompt that AddListBtn opens. The click runs its handler before it returns,
    // so the answers for the close can be queued after it.
    dialogs_.confirmInput("office");
    window.AddListBtn->click();

    // Yes to saving, then "pw1" and "pw2", which differ, OK on the mismatch box, and a second
    // round in which both entries are "pw".
    dialogs_.pressButton(DialogButton::Yes)
        .confirmMasked("pw1")
        .confirmMasked("pw2")
        .pressButton(DialogButton::Ok)
        .confirmMasked("pw")
        .confirmMasked("pw");
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
    // The first call is skipped because it is the name prompt from adding the entry. In the second
    // round each prompt opens with its own earlier text, "pw1" and "pw2".
    EXPECT_EQ(std::vector<DialogCall>(dialogs_.calls().begin() + 1, dialogs_.calls().end()),
              (std::vector<DialogCall>{
                  MessageCall(kSaveQuestion, DialogType::Confirmation, {DialogButton::Yes, DialogButton::No},
                              DialogButton::Yes),
                  PasswordCall(""), MaskedCall("Confirm Password", "Confirm Password", ""),
                  MessageCall(kMismatch, DialogType::Error, {DialogButton::Ok}, DialogButton::Ok),
                  PasswordCall("pw1"), MaskedCall("Confirm Password", "Confirm Password", "pw2")}));
    EXPECT_TRUE(QFileInfo::exists(defaultPath()));
    // FormClose released the list.
    EXPECT_TRUE(window.Profiles().ProfileLines.empty());
}

TEST_F(WindowFlows, ClosingWithTheDefaultFilePresentAsksForANewName) {
    writeProfileFile(defaultPath(), kEntries, "secret");
    // Cancelling leaves the file on disk but not bound to the window, so a save at close finds its
    // name taken.
    dialogs_.cancelMasked();
    TForm1& window = form();
    window.FormCreate();
    window.show();
    dialogs_.confirmInput("entry");
    window.AddListBtn->click();

    dialogs_.pressButton(DialogButton::Yes).confirmMasked("pw").confirmMasked("pw").confirmInput("other");
    EXPECT_TRUE(window.close());
    // This being the last call also shows that "other" was accepted without another question; the
    // file gets the ending .klf.
    EXPECT_EQ(dialogs_.calls().back(),
              InputCall("New File", "File defaults already exists. Enter a new file name.", ""));
    EXPECT_TRUE(QFileInfo::exists(appDirectory() + "other.klf"));
}

TEST_F(WindowFlows, ARefusedFileNameKeepsTheWindowOpen) {
    writeProfileFile(defaultPath(), kEntries, "secret");
    dialogs_.cancelMasked();
    TForm1& window = form();
    window.FormCreate();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    dialogs_.confirmInput("entry");
    window.AddListBtn->click();
    // Taken after the entry was added, to show that the failed save loses nothing.
    const QStringList lines = QtLines(window.Profiles().ProfileLines);

    dialogs_.pressButton(DialogButton::Yes)
        .confirmMasked("pw")
        .confirmMasked("pw")
        .confirmInput("../escaped")
        .pressButton(DialogButton::Ok);
    // close() returns false when the window refuses the close event, as it does here after the
    // error box.
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(dialogs_.calls().back().type, DialogType::Error);
    EXPECT_EQ(QtLines(window.Profiles().ProfileLines), lines);
    EXPECT_EQ(window.HostListView->topLevelItemCount(), 1);
    // The path leads to the folder above the program's own, where the refused name would have put
    // the file.
    EXPECT_FALSE(QFileInfo::exists(appDirectory() + "../escaped.klf"));

    // Closing again starts the offer again from its question.
    dialogs_.pressButton(DialogButton::No);
    EXPECT_TRUE(window.close());
}

TEST_F(WindowFlows, ClosingWhileAFileIsBoundAsksNothing) {
    writeProfileFile(defaultPath(), kEntries, "secret");
    // The right password binds the file to the window, which is what separates this close from the
    // ones that ask.
    dialogs_.confirmMasked("secret");
    TForm1& window = form();
    window.FormCreate();
    window.show();
    dialogs_.confirmInput("more");
    window.AddListBtn->click();
    // Already counts the password prompt and the name prompt, so a question at the close would
    // make the number grow.
    const qsizetype asked = dialogs_.calls().size();
    EXPECT_TRUE(window.close());
    EXPECT_EQ(dialogs_.calls().size(), asked);
}

} // namespace
} // namespace tarrowin::test
