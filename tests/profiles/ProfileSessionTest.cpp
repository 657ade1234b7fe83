#include "profiles/ProfileSession.h"
#include "common/Exception.h"
#include "common/QtText.h"
#include "profiles/ProfileFile.h"
#include "profiles/ProfileList.h"
#include "support/ProfileFiles.h"
#include "support/ScriptedDialogs.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <unistd.h>

using namespace tarrowin;
using namespace tarrowin::test;

namespace {

using B = DialogButton;

DialogCall AskPassword(const QString& initial) {
    return MaskedCall("Enter Password", "Password:", initial);
}
DialogCall AskConfirmation(const QString& initial) {
    return MaskedCall("Confirm Password", "Confirm Password", initial);
}
const DialogCall kIncorrectPassword =
    MessageCall("Incorrect password. Choose next action\r\n"
                "Retry - Reenter password\r\n"
                "Ok - Load new empty profile\r\n"
                "Cancel - Exit",
                DialogType::Warning, {B::Ok, B::Cancel, B::Retry}, B::Retry);
const DialogCall kSaveQuestion = MessageCall("You added new unsave connections.\r\nWould you like to save?",
                                             DialogType::Confirmation, {B::Yes, B::No}, B::Yes);
const DialogCall kMismatch =
    MessageCall("Password and password confirmation did not match. \r\nRepeat the entry again.",
                DialogType::Error, {B::Ok}, B::Ok);
const DialogCall kNewFile = InputCall("New File", "File defaults already exists. Enter a new file name.", "");
DialogCall ReplaceQuestion(const QString& path) {
    return MessageCall("The file \"" + path + "\" already exists.\r\nDo you want to replace it?",
                       DialogType::Warning, {B::Yes, B::No}, B::No);
}

const QStringList kEntries{"home;127.0.0.1;PKT37215T37216T37217", "work;gate;x;PKU1000D200T2000",
                           QString::fromUtf16(u"caf\u00e9;h\u00f4te;PKT1")};

// A profile folder in a temporary directory standing in for the executable's folder.
class ProfileFlows : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QString appDir() const { return dir_.path() + "/"; }
    QString defaultPath() const { return appDir() + "knock.klf"; }

    void writeProfile(const QStringList& lines, const QString& password, const QString& path) {
        MakeProfileFile(path, lines, password);
    }

    static QByteArray bytesOf(const QString& path) {
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
        return ReadBytes(path);
    }

    QStringList folderContents() const {
        return QDir(dir_.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    // The lines the file at path holds under password; fails the test when the password does not open it.
    static QStringList unlock(const QString& path, const QString& password) {
        if (!LoadProfileFile(path)) {
            ADD_FAILURE() << "no usable profile file at " << path.toStdString();
            return {};
        }
        const std::optional<QStringList> lines = UnlockedLines(path, password);
        EXPECT_TRUE(lines.has_value()) << "the password does not open the file";
        return lines.value_or(QStringList{});
    }

    static void expectNothingBound(const ProfileSession& session) {
        EXPECT_TRUE(session.ProfileLines.isEmpty());
        EXPECT_FALSE(session.ProfileLoaded);
        EXPECT_TRUE(session.ProfilePassword().isEmpty());
        EXPECT_TRUE(session.ProfileFilePath().isEmpty());
    }

    // The answers of a user who saves: Yes, the password twice, and a file name when one is asked.
    static void scriptSave(ScriptedDialogs& dialogs, const QString& password,
                           const std::optional<QString>& name = std::nullopt) {
        dialogs.pressButton(B::Yes).confirmMasked(password).confirmMasked(password);
        if (name)
            dialogs.confirmInput(*name);
    }

    QTemporaryDir dir_;
    ProfileSession session_;
    ScriptedDialogs dialogs_;
};

// ---- start-up unlock ----

TEST_F(ProfileFlows, NoFileAsksNothing) {
    EXPECT_EQ(StartupUnlock(session_, dialogs_, defaultPath()), UnlockOutcome::NoFile);
    EXPECT_TRUE(dialogs_.calls().isEmpty());
    expectNothingBound(session_);
    EXPECT_TRUE(folderContents().isEmpty());
}

TEST_F(ProfileFlows, FileWithoutEntriesCountsAsNoFile) {
    writeProfile({}, "pw", defaultPath());
    const QByteArray before = bytesOf(defaultPath());
    EXPECT_EQ(StartupUnlock(session_, dialogs_, defaultPath()), UnlockOutcome::NoFile);
    EXPECT_TRUE(dialogs_.calls().isEmpty());
    expectNothingBound(session_);
    EXPECT_EQ(bytesOf(defaultPath()), before);
}

TEST_F(ProfileFlows, CorrectPasswordFillsTheListAndBindsTheFile) {
    writeProfile(kEntries, "Secret", defaultPath());
    dialogs_.confirmMasked("Secret");
    EXPECT_EQ(StartupUnlock(session_, dialogs_, defaultPath()), UnlockOutcome::Unlocked);
    EXPECT_EQ(dialogs_.calls(), QList<DialogCall>{AskPassword("")});
    EXPECT_EQ(session_.ProfileLines, kEntries);
    EXPECT_TRUE(session_.ProfileLoaded);
    EXPECT_EQ(session_.ProfilePassword(), "Secret");
    EXPECT_EQ(session_.ProfileFilePath(), defaultPath());
}

TEST_F(ProfileFlows, WrongThenRetryStartsWithThePreviousEntryAndUnlocks) {
    writeProfile(kEntries, "Secret", defaultPath());
    dialogs_.confirmMasked("secret").pressButton(B::Retry).confirmMasked("Secret");
    EXPECT_EQ(StartupUnlock(session_, dialogs_, defaultPath()), UnlockOutcome::Unlocked);
    EXPECT_EQ(dialogs_.calls(),
              (QList<DialogCall>{AskPassword(""), kIncorrectPassword, AskPassword("secret")}));
    EXPECT_EQ(session_.ProfileLines, kEntries);
    EXPECT_TRUE(session_.ProfileLoaded);
    EXPECT_EQ(session_.ProfilePassword(), "Secret");
    EXPECT_EQ(session_.ProfileFilePath(), defaultPath());
}

TEST_F(ProfileFlows, WrongPasswordThenTheOtherChoices) {
    const struct {
        B pressed;
        UnlockOutcome outcome;
    } cases[] = {
        {B::Ok, UnlockOutcome::StartEmpty},
        {B::None, UnlockOutcome::StartEmpty}, // closed by Esc or the title bar
        {B::Cancel, UnlockOutcome::Exit},
    };
    writeProfile(kEntries, "Secret", defaultPath());
    const QByteArray before = bytesOf(defaultPath());
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.pressed));
        ProfileSession session;
        ScriptedDialogs dialogs;
        dialogs.confirmMasked("wrong").pressButton(c.pressed);
        EXPECT_EQ(StartupUnlock(session, dialogs, defaultPath()), c.outcome);
        EXPECT_EQ(dialogs.calls(), (QList<DialogCall>{AskPassword(""), kIncorrectPassword}));
        expectNothingBound(session);
        EXPECT_EQ(bytesOf(defaultPath()), before);
    }
}

TEST_F(ProfileFlows, CancelAtThePromptStartsEmpty) {
    writeProfile(kEntries, "Secret", defaultPath());
    dialogs_.cancelMasked();
    EXPECT_EQ(StartupUnlock(session_, dialogs_, defaultPath()), UnlockOutcome::Cancelled);
    EXPECT_EQ(dialogs_.calls(), QList<DialogCall>{AskPassword("")});
    expectNothingBound(session_);
}

TEST_F(ProfileFlows, CancelAtALaterPromptStartsEmpty) {
    writeProfile(kEntries, "Secret", defaultPath());
    dialogs_.confirmMasked("one")
        .pressButton(B::Retry)
        .confirmMasked("two")
        .pressButton(B::Retry)
        .cancelMasked();
    EXPECT_EQ(StartupUnlock(session_, dialogs_, defaultPath()), UnlockOutcome::Cancelled);
    EXPECT_EQ(dialogs_.calls(), (QList<DialogCall>{AskPassword(""), kIncorrectPassword, AskPassword("one"),
                                                   kIncorrectPassword, AskPassword("two")}));
    expectNothingBound(session_);
}

TEST_F(ProfileFlows, UnreadableFileRaisesAndBindsNothing) {
    ASSERT_TRUE(QDir(appDir()).mkdir("knock.klf"));
    EXPECT_THROW(StartupUnlock(session_, dialogs_, defaultPath()), Exception);
    EXPECT_TRUE(dialogs_.calls().isEmpty());
    expectNothingBound(session_);
}

// ---- close-time save offer ----

TEST_F(ProfileFlows, BoundFileOrEmptyListAsksNothing) {
    session_.ProfileLines = kEntries;
    session_.ProfileLoaded = true;
    CloseSaveOffer(session_, dialogs_, appDir(), defaultPath());

    ProfileSession empty;
    CloseSaveOffer(empty, dialogs_, appDir(), defaultPath());

    EXPECT_TRUE(dialogs_.calls().isEmpty());
    EXPECT_TRUE(folderContents().isEmpty());
}

TEST_F(ProfileFlows, PathsThatWriteNothing) {
    const struct {
        const char* name;
        std::function<void(ScriptedDialogs&)> script;
        QList<DialogCall> calls;
        bool closes = true;
    } cases[] = {
        {"No at the question", [](ScriptedDialogs& d) { d.pressButton(B::No); }, {kSaveQuestion}},
        // Escape or the close button: back to the window, nothing lost.
        {"question closed", [](ScriptedDialogs& d) { d.pressButton(B::None); }, {kSaveQuestion}, false},
        // Cancel at a prompt of the save: back to the window too.
        {"Cancel at the password",
         [](ScriptedDialogs& d) { d.pressButton(B::Yes).cancelMasked(); },
         {kSaveQuestion, AskPassword("")},
         false},
        {"Cancel at the confirmation",
         [](ScriptedDialogs& d) { d.pressButton(B::Yes).confirmMasked("pw").cancelMasked(); },
         {kSaveQuestion, AskPassword(""), AskConfirmation("")},
         false},
        {"Cancel at the password after a mismatch",
         [](ScriptedDialogs& d) {
             d.pressButton(B::Yes).confirmMasked("pw").confirmMasked("PW").pressButton(B::Ok).cancelMasked();
         },
         {kSaveQuestion, AskPassword(""), AskConfirmation(""), kMismatch, AskPassword("pw")},
         false},
        {"mismatch, error dialog closed",
         [](ScriptedDialogs& d) {
             d.pressButton(B::Yes).confirmMasked("pw").confirmMasked("PW").pressButton(B::None);
         },
         {kSaveQuestion, AskPassword(""), AskConfirmation(""), kMismatch},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProfileSession session;
        session.ProfileLines = kEntries;
        ScriptedDialogs dialogs;
        c.script(dialogs);
        EXPECT_EQ(CloseSaveOffer(session, dialogs, appDir(), defaultPath()), c.closes);
        EXPECT_EQ(dialogs.calls(), c.calls);
        EXPECT_EQ(session.ProfileLines, kEntries);
        EXPECT_FALSE(session.ProfileLoaded);
        EXPECT_TRUE(folderContents().isEmpty());
    }
}

TEST_F(ProfileFlows, MismatchThenOkAsksBothAgainWithThePreviousEntries) {
    session_.ProfileLines = kEntries;
    dialogs_.pressButton(B::Yes)
        .confirmMasked("first")
        .confirmMasked("First")
        .pressButton(B::Ok)
        .confirmMasked("same")
        .confirmMasked("same");
    CloseSaveOffer(session_, dialogs_, appDir(), defaultPath());
    EXPECT_EQ(dialogs_.calls(),
              (QList<DialogCall>{kSaveQuestion, AskPassword(""), AskConfirmation(""), kMismatch,
                                 AskPassword("first"), AskConfirmation("First")}));
    EXPECT_EQ(session_.ProfilePassword(), "same");
    EXPECT_EQ(session_.ProfileFilePath(), defaultPath());
    EXPECT_FALSE(session_.ProfileLoaded);
    EXPECT_EQ(unlock(defaultPath(), "same"), kEntries);
}

TEST_F(ProfileFlows, WithoutDefaultFileTheListIsWrittenThere) {
    session_.ProfileLines = kEntries;
    scriptSave(dialogs_, "pw");
    CloseSaveOffer(session_, dialogs_, appDir(), defaultPath());
    EXPECT_EQ(dialogs_.calls(), (QList<DialogCall>{kSaveQuestion, AskPassword(""), AskConfirmation("")}));
    EXPECT_EQ(folderContents(), (QStringList{"knock.klf", "knock.klf.lock"}));
    EXPECT_EQ(unlock(defaultPath(), "pw"), kEntries);
    EXPECT_EQ(session_.ProfileLines, kEntries);
}

TEST_F(ProfileFlows, WithDefaultFileTheTypedNameIsWritten) {
    const struct {
        QString name;
        QString file;
        bool exists;
    } cases[] = {
        {"other", "other.klf", true}, // already there: replaced once the user agrees
        {" two words ", " two words .klf", false},
        {QString::fromUtf16(u"\u00e9t\u00e9"), QString::fromUtf16(u"\u00e9t\u00e9.klf"), false},
        {"back\\slash", "back\\slash.klf", false}, // an ordinary character in a file name here
        {"knock", "knock.klf", true},              // the default file itself, last
    };
    writeProfile({"old;old-host;PKT1"}, "old", defaultPath());
    writeProfile({"other;other;PKT2"}, "old", appDir() + "other.klf");
    const QByteArray before = bytesOf(defaultPath());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        ProfileSession session;
        session.ProfileLines = kEntries;
        ScriptedDialogs dialogs;
        scriptSave(dialogs, "pw", c.name);
        QList<DialogCall> expected{kSaveQuestion, AskPassword(""), AskConfirmation(""), kNewFile};
        if (c.exists) {
            dialogs.pressButton(B::Yes);
            expected.append(ReplaceQuestion(appDir() + c.file));
        }
        EXPECT_TRUE(CloseSaveOffer(session, dialogs, appDir(), defaultPath()));
        EXPECT_EQ(dialogs.calls(), expected);
        EXPECT_EQ(session.ProfileFilePath(), appDir() + c.file);
        EXPECT_EQ(session.ProfilePassword(), "pw");
        EXPECT_FALSE(session.ProfileLoaded);
        EXPECT_EQ(unlock(appDir() + c.file, "pw"), kEntries);
        if (c.file != "knock.klf") {
            EXPECT_EQ(bytesOf(defaultPath()), before);
        }
    }
}

TEST_F(ProfileFlows, CancelAtTheNewFilePromptWritesNothing) {
    writeProfile({"old;old;PKT1"}, "old", defaultPath());
    const QByteArray before = bytesOf(defaultPath());
    session_.ProfileLines = kEntries;
    dialogs_.pressButton(B::Yes).confirmMasked("pw").confirmMasked("pw").cancelInput();
    EXPECT_FALSE(CloseSaveOffer(session_, dialogs_, appDir(), defaultPath())); // back to the window
    EXPECT_EQ(session_.ProfileLines, kEntries);
    EXPECT_EQ(dialogs_.calls(),
              (QList<DialogCall>{kSaveQuestion, AskPassword(""), AskConfirmation(""), kNewFile}));
    EXPECT_EQ(folderContents(), QStringList{"knock.klf"});
    EXPECT_EQ(bytesOf(defaultPath()), before);
}

TEST_F(ProfileFlows, NameWithAPathSeparatorIsRefused) {
    writeProfile({"old;old;PKT1"}, "old", defaultPath());
    ASSERT_TRUE(QDir(appDir()).mkdir("sub"));
    const QString outside = dir_.path() + "/../" + QDir(dir_.path()).dirName() + "-outside";
    const QString names[] = {"", "../escaped", "sub/inner", "/", outside};
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        ProfileSession session;
        session.ProfileLines = kEntries;
        ScriptedDialogs dialogs;
        scriptSave(dialogs, "pw", name);
        try {
            CloseSaveOffer(session, dialogs, appDir(), defaultPath());
            ADD_FAILURE() << "the name was not refused";
        } catch (const Exception& e) {
            EXPECT_EQ(QtText(e.message()), "'" + name + "' is not a valid file name");
        }
        EXPECT_EQ(session.ProfileLines, kEntries);
        EXPECT_FALSE(session.ProfileLoaded);
    }
    EXPECT_EQ(folderContents(), (QStringList{"knock.klf", "sub"}));
    EXPECT_TRUE(QDir(appDir() + "sub").isEmpty());
    EXPECT_FALSE(QFile::exists(dir_.path() + "/../escaped.klf"));
    EXPECT_FALSE(QFile::exists(outside + ".klf"));
}

TEST_F(ProfileFlows, FailedWriteRaisesAndTheNextCloseAsksAgain) {
    writeProfile({"old;old;PKT1"}, "old", defaultPath());
    const QByteArray before = bytesOf(defaultPath());
    ASSERT_TRUE(QDir(appDir()).mkdir("taken.klf")); // a folder where the file would go
    session_.ProfileLines = kEntries;
    scriptSave(dialogs_, "pw", "taken");
    try {
        CloseSaveOffer(session_, dialogs_, appDir(), defaultPath());
        ADD_FAILURE() << "the write did not fail";
    } catch (const Exception& e) {
        EXPECT_FALSE(QtText(e.message()).isEmpty());
    }
    EXPECT_EQ(session_.ProfileLines, kEntries);
    EXPECT_FALSE(session_.ProfileLoaded);
    EXPECT_EQ(folderContents(), (QStringList{"knock.klf", "taken.klf"}));
    EXPECT_TRUE(QDir(appDir() + "taken.klf").isEmpty());
    EXPECT_EQ(bytesOf(defaultPath()), before);

    // The window stayed open: the next close starts again from the question.
    ScriptedDialogs again;
    scriptSave(again, "pw2", "free");
    CloseSaveOffer(session_, again, appDir(), defaultPath());
    EXPECT_EQ(again.calls(),
              (QList<DialogCall>{kSaveQuestion, AskPassword(""), AskConfirmation(""), kNewFile}));
    EXPECT_EQ(unlock(appDir() + "free.klf", "pw2"), kEntries);
}

TEST_F(ProfileFlows, FailedWriteToTheDefaultPathRaises) {
    const QString missing = appDir() + "missing/";
    session_.ProfileLines = kEntries;
    scriptSave(dialogs_, "pw");
    EXPECT_THROW(CloseSaveOffer(session_, dialogs_, missing, missing + "knock.klf"), Exception);
    EXPECT_EQ(session_.ProfileLines, kEntries);
    EXPECT_TRUE(folderContents().isEmpty());
}

TEST_F(ProfileFlows, ADefaultFileWithoutEntriesCountsAsNoFile) {
    writeProfile({}, "old", defaultPath());
    session_.ProfileLines = kEntries;
    scriptSave(dialogs_, "pw");
    EXPECT_TRUE(CloseSaveOffer(session_, dialogs_, appDir(), defaultPath()));
    EXPECT_EQ(dialogs_.calls(), (QList<DialogCall>{kSaveQuestion, AskPassword(""), AskConfirmation("")}));
    EXPECT_EQ(unlock(defaultPath(), "pw"), kEntries);
}

TEST_F(ProfileFlows, AnExistingNameIsReplacedOnlyAfterYes) {
    writeProfile({"old;old;PKT1"}, "old", defaultPath());
    writeProfile({"kept;h;PK"}, "old", appDir() + "taken.klf");
    const QByteArray taken = bytesOf(appDir() + "taken.klf");
    session_.ProfileLines = kEntries;
    // No goes back to the name prompt, which shows the name typed before; Cancel there goes back to
    // the window.
    scriptSave(dialogs_, "pw", "taken");
    dialogs_.pressButton(B::No).cancelInput();
    EXPECT_FALSE(CloseSaveOffer(session_, dialogs_, appDir(), defaultPath()));
    EXPECT_EQ(dialogs_.calls(),
              (QList<DialogCall>{
                  kSaveQuestion, AskPassword(""), AskConfirmation(""), kNewFile,
                  ReplaceQuestion(appDir() + "taken.klf"),
                  InputCall("New File", "File defaults already exists. Enter a new file name.", "taken")}));
    EXPECT_EQ(bytesOf(appDir() + "taken.klf"), taken);

    ScriptedDialogs again;
    scriptSave(again, "pw", "taken");
    again.pressButton(B::No).confirmInput("free");
    EXPECT_TRUE(CloseSaveOffer(session_, again, appDir(), defaultPath()));
    EXPECT_EQ(bytesOf(appDir() + "taken.klf"), taken);
    EXPECT_EQ(unlock(appDir() + "free.klf", "pw"), kEntries);
}

TEST_F(ProfileFlows, BoundChangesMergeWithTheFileAndShowWhatItHolds) {
    writeProfile(kEntries, "pw", defaultPath());
    dialogs_.confirmMasked("pw");
    ASSERT_EQ(StartupUnlock(session_, dialogs_, defaultPath()), UnlockOutcome::Unlocked);
    ProfileStore other;
    ASSERT_TRUE(other.load(defaultPath()));
    ASSERT_TRUE(other.unlock("pw"));
    other.append("cli;h;PK");
    session_.AddProfile("gui;h;PK");
    const QStringList merged = kEntries + QStringList{"cli;h;PK", "gui;h;PK"};
    EXPECT_EQ(session_.ProfileLines, merged);
    EXPECT_EQ(unlock(defaultPath(), "pw"), merged);
}

// A profile that would make the file larger than reading allows is refused, bound or not: it is not
// kept as an unsaved change either, since no later save could write it.
TEST_F(ProfileFlows, AProfileTooLargeForAFileIsNotAdded) {
    const QString huge = "big;" + QString(kMaxProfileTextLength, QChar(u'h')) + ";PK";

    session_.AddProfile(kEntries[0]);
    try {
        session_.AddProfile(huge);
        ADD_FAILURE() << "not refused while unbound";
    } catch (const ProfileFileError& e) {
        EXPECT_EQ(e.problem(), ProfileFileProblem::TooLarge);
        EXPECT_TRUE(QtText(e.message()).startsWith("The profile was not added")) << e.what();
    }
    EXPECT_EQ(session_.ProfileLines, QStringList{kEntries[0]});

    session_.Reset();
    writeProfile(kEntries, "pw", defaultPath());
    const QByteArray before = bytesOf(defaultPath());
    dialogs_.confirmMasked("pw");
    ASSERT_EQ(StartupUnlock(session_, dialogs_, defaultPath()), UnlockOutcome::Unlocked);
    try {
        session_.AddProfile(huge);
        ADD_FAILURE() << "not refused while bound";
    } catch (const ProfileFileError& e) {
        EXPECT_EQ(e.problem(), ProfileFileProblem::TooLarge);
        EXPECT_TRUE(QtText(e.message()).contains(defaultPath())) << e.what();
    }
    EXPECT_EQ(session_.ProfileLines, kEntries);
    EXPECT_FALSE(session_.HasUnsavedChanges());
    EXPECT_EQ(bytesOf(defaultPath()), before);
    session_.AddProfile("small;h;PK");
    EXPECT_EQ(unlock(defaultPath(), "pw"), kEntries + QStringList{"small;h;PK"});
}

TEST_F(ProfileFlows, AFailedSaveOfABoundFileIsOfferedAgainAtClose) {
    const struct {
        const char* name;
        B answer;
        bool closes;
        bool saved;
    } cases[] = {
        {"Yes saves again", B::Yes, true, true},
        {"No discards", B::No, true, false},
        {"Cancel goes back", B::Cancel, false, false},
        {"closed goes back", B::None, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(defaultPath());
        writeProfile(kEntries, "pw", defaultPath());
        ProfileSession session;
        ScriptedDialogs dialogs;
        dialogs.confirmMasked("pw");
        ASSERT_EQ(StartupUnlock(session, dialogs, defaultPath()), UnlockOutcome::Unlocked);
        // The folder is read-only while the entry is added: the lock and the new file cannot be made.
        QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        const bool asRoot = ::geteuid() == 0;
        if (asRoot) { // root writes anyway: a folder in the file's place fails for root too
            ASSERT_TRUE(QFile::rename(defaultPath(), defaultPath() + ".away") && QDir().mkdir(defaultPath()));
        }
        EXPECT_THROW(session.AddProfile("new;h;PK"), ProfileFileError);
        QFile::setPermissions(dir_.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (asRoot) {
            ASSERT_TRUE(QDir().rmdir(defaultPath()) && QFile::rename(defaultPath() + ".away", defaultPath()));
        }
        EXPECT_EQ(session.ProfileLines, kEntries + QStringList{"new;h;PK"});
        EXPECT_TRUE(session.HasUnsavedChanges());

        dialogs.pressButton(c.answer);
        EXPECT_EQ(CloseSaveOffer(session, dialogs, appDir(), defaultPath()), c.closes);
        EXPECT_EQ(
            dialogs.calls().last(),
            MessageCall(
                "Your changes could not be saved to \"" + defaultPath() +
                    "\".\r\nYes - Save again\r\nNo - Discard the changes\r\nCancel - Back to the window",
                DialogType::Warning, {B::Yes, B::No, B::Cancel}, B::Yes));
        EXPECT_EQ(unlock(defaultPath(), "pw"), c.saved ? kEntries + QStringList{"new;h;PK"} : kEntries);
        EXPECT_EQ(session.HasUnsavedChanges(), !c.saved);
    }
}

// ---- from one run to the next ----

// Saves list at close under password (no default file yet), then starts again with a fresh session.
class ProfileRoundTrip : public ProfileFlows {
protected:
    void saveAtClose(const QStringList& list, const QString& password) {
        ProfileSession first;
        first.ProfileLines = list;
        ScriptedDialogs dialogs;
        scriptSave(dialogs, password);
        CloseSaveOffer(first, dialogs, appDir(), defaultPath());
    }
};

TEST_F(ProfileRoundTrip, ListsComeBackAtTheNextStart) {
    const struct {
        const char* name;
        QStringList list;
        QString password;
    } cases[] = {
        {"several entries", kEntries, "Secret"},
        {"one short entry", {"a;b;c"}, "Secret"},
        {"the shortest entry", {"x;;"}, "Secret"},
        {"empty password", kEntries, ""},
        {"password outside ASCII", kEntries, QString::fromUtf16(u"p\u00e4ss\u20ac")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(defaultPath());
        saveAtClose(c.list, c.password);

        ProfileSession next;
        ScriptedDialogs dialogs;
        dialogs.confirmMasked(c.password);
        EXPECT_EQ(StartupUnlock(next, dialogs, defaultPath()), UnlockOutcome::Unlocked);
        EXPECT_EQ(dialogs.calls(), QList<DialogCall>{AskPassword("")});
        EXPECT_EQ(next.ProfileLines, c.list);
        EXPECT_EQ(next.ProfilePassword(), c.password);
        EXPECT_TRUE(next.ProfileLoaded);
    }
}

TEST_F(ProfileRoundTrip, WrongThenOkThenNewEntriesGoToANewFile) {
    saveAtClose(kEntries, "Secret");
    const QByteArray saved = bytesOf(defaultPath());

    ProfileSession next;
    ScriptedDialogs atStart;
    atStart.confirmMasked("guess").pressButton(B::Ok);
    EXPECT_EQ(StartupUnlock(next, atStart, defaultPath()), UnlockOutcome::StartEmpty);

    ScriptedDialogs closingEmpty;
    CloseSaveOffer(next, closingEmpty, appDir(), defaultPath());
    EXPECT_TRUE(closingEmpty.calls().isEmpty());

    next.ProfileLines.append("new;10.0.0.1;PKT9");
    ScriptedDialogs closing;
    scriptSave(closing, "n", "second");
    CloseSaveOffer(next, closing, appDir(), defaultPath());
    EXPECT_EQ(closing.calls(),
              (QList<DialogCall>{kSaveQuestion, AskPassword(""), AskConfirmation(""), kNewFile}));
    EXPECT_EQ(unlock(appDir() + "second.klf", "n"), QStringList{"new;10.0.0.1;PKT9"});
    EXPECT_EQ(bytesOf(defaultPath()), saved);
}

TEST_F(ProfileRoundTrip, BoundSessionSavesBackTheSameBytes) {
    saveAtClose(kEntries, "Secret");
    const QByteArray saved = bytesOf(defaultPath());
    ProfileSession next;
    ScriptedDialogs dialogs;
    dialogs.confirmMasked("Secret");
    ASSERT_EQ(StartupUnlock(next, dialogs, defaultPath()), UnlockOutcome::Unlocked);
    next.SaveProfileFile();
    EXPECT_EQ(bytesOf(defaultPath()), saved);
}

} // namespace
