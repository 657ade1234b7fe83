/*
 * Plays the password, retry and save dialogs of a program run against real profile files in a
 * temporary folder. A test queues the user's answers in ScriptedDialogs, runs StartupUnlock or
 * CloseSaveOffer on a ProfileSession, and compares the recorded calls, the session's state and the
 * bytes on disk. Answers must be queued in the order in which the flow asks. A successful unlock
 * binds the session to its file, and what is added later goes straight to that file; entries of an
 * unbound session wait for the offer at close.
 */
#include "profiles/ProfileSession.h"

#include "common/Exception.h"
#include "common/Path.h"
#include "profiles/ProfileFile.h"
#include "profiles/ProfileList.h"
#include "support/ProfileFiles.h"
#include "support/ScriptedDialogs.h"
#include "support/TempDir.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <unistd.h>

using namespace tarrowin;
using namespace tarrowin::test;

namespace {

using B = DialogButton;

// initial is the text the prompt starts with: empty at first, the previous entry when the prompt
// comes again. Comparing it shows that an entry was carried over.
DialogCall AskPassword(const std::u16string& initial) {
    return MaskedCall(u"Enter Password", u"Password:", initial);
}
DialogCall AskConfirmation(const std::u16string& initial) {
    return MaskedCall(u"Confirm Password", u"Confirm Password", initial);
}
// The expected calls are compared with their whole text and buttons, so a change of wording in the
// flow has to be made here as well.
const DialogCall kIncorrectPassword =
    MessageCall(u"Incorrect password. Choose next action\r\n"
                u"Retry - Reenter password\r\n"
                u"Ok - Load new empty profile\r\n"
                u"Cancel - Exit",
                DialogType::Warning, {B::Ok, B::Cancel, B::Retry}, B::Retry);
const DialogCall kSaveQuestion = MessageCall(u"You added new unsave connections.\r\nWould you like to save?",
                                             DialogType::Confirmation, {B::Yes, B::No}, B::Yes);
// The blank before the line break belongs to the text and must stay for the comparison to hold.
const DialogCall kMismatch =
    MessageCall(u"Password and password confirmation did not match. \r\nRepeat the entry again.",
                DialogType::Error, {B::Ok}, B::Ok);
const DialogCall kNewFile =
    InputCall(u"New File", u"File defaults already exists. Enter a new file name.", u"");
DialogCall ReplaceQuestion(const std::u16string& path) {
    return MessageCall(u"The file \"" + path + u"\" already exists.\r\nDo you want to replace it?",
                       DialogType::Warning, {B::Yes, B::No}, B::No);
}

// The second entry has a separator inside its command, "x;PKU1000D200T2000", and the third has
// letters outside ASCII, so the flows also carry lines that a simple split or an ASCII-only path
// would damage.
const TextList kEntries{u"home;127.0.0.1;PKT37215T37216T37217", u"work;gate;x;PKU1000D200T2000",
                        std::u16string(u"caf\u00e9;h\u00f4te;PKT1")};

// A profile folder in a temporary directory standing in for the executable's folder.
class ProfileFlows : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // Ends with a slash, because tests append file names to it directly and CloseSaveOffer gets it
    // in this form.
    std::u16string appDir() const { return dir_.path() + u"/"; }
    std::u16string defaultPath() const { return appDir() + u"knock.klf"; }

    void writeProfile(const TextList& lines, const std::u16string& password, const std::u16string& path) {
        MakeProfileFile(path, lines, password);
    }

    // Reports a missing file by its path, so that a failed comparison of the bytes is not the only
    // hint.
    static std::string bytesOf(const std::u16string& path) {
        EXPECT_TRUE(FileExists(path)) << ToStd(path);
        return ReadBytes(path);
    }

    // Tests compare this whole list, so a lock or a partly written file left in the folder shows
    // up as an extra name.
    TextList folderContents() const {
        TextList names;
        for (const std::string& name : FolderEntries(dir_.path()))
            names.push_back(Utf16(name));
        return names;
    }

    // The lines the file at path holds under password; fails the test when the password does not open it.
    static TextList unlock(const std::u16string& path, const std::u16string& password) {
        // A missing file and one without entries both end here. The failure is recorded and an
        // empty list returned, so the caller's comparison fails too but the test goes on.
        if (!LoadProfileFile(path)) {
            ADD_FAILURE() << "no usable profile file at " << ToStd(path);
            return {};
        }
        // Reads the file again from disk, so the result does not depend on what the session under
        // test believes it saved.
        const std::optional<TextList> lines = UnlockedLines(path, password);
        EXPECT_TRUE(lines.has_value()) << "the password does not open the file";
        return lines.value_or(TextList{});
    }

    // The state in which a session has neither entries nor a file. Every way out of the start-up
    // prompt other than a correct password has to leave it like this.
    static void expectNothingBound(const ProfileSession& session) {
        EXPECT_TRUE(session.ProfileLines.empty());
        EXPECT_FALSE(session.ProfileLoaded);
        EXPECT_TRUE(session.ProfilePassword().isEmpty());
        EXPECT_TRUE(session.ProfileFilePath().empty());
    }

    // The answers of a user who saves: Yes, the password twice, and a file name when one is asked.
    static void scriptSave(ScriptedDialogs& dialogs, const std::u16string& password,
                           const std::optional<std::u16string>& name = std::nullopt) {
        // The order is that of the prompts: question, password, confirmation. The file name comes
        // last and is asked only when the default file already holds entries, so name has to be
        // given exactly then.
        dialogs.pressButton(B::Yes).confirmMasked(password).confirmMasked(password);
        if (name)
            dialogs.confirmInput(*name);
    }

    TempDir dir_;
    // For tests that play one run. Tests that loop over cases make a session and dialogs for each
    // round, because entries and recorded calls would add up otherwise.
    ProfileSession session_;
    ScriptedDialogs dialogs_;
};

// ---- start-up unlock ----

TEST_F(ProfileFlows, NoFileAsksNothing) {
    EXPECT_EQ(StartupUnlock(session_, dialogs_, defaultPath()), UnlockOutcome::NoFile);
    EXPECT_TRUE(dialogs_.calls().empty());
    expectNothingBound(session_);
    // Looking for the file must not create anything, not even a lock file.
    EXPECT_TRUE(folderContents().empty());
}

TEST_F(ProfileFlows, FileWithoutEntriesCountsAsNoFile) {
    // Saving an empty list does make a file. There is nothing in it to unlock, so no password is
    // asked and the file stays as it is.
    writeProfile({}, u"pw", defaultPath());
    const std::string before = bytesOf(defaultPath());
    EXPECT_EQ(StartupUnlock(session_, dialogs_, defaultPath()), UnlockOutcome::NoFile);
    EXPECT_TRUE(dialogs_.calls().empty());
    expectNothingBound(session_);
    EXPECT_EQ(bytesOf(defaultPath()), before);
}

TEST_F(ProfileFlows, CorrectPasswordFillsTheListAndBindsTheFile) {
    writeProfile(kEntries, u"Secret", defaultPath());
    dialogs_.confirmMasked(u"Secret");
    EXPECT_EQ(StartupUnlock(session_, dialogs_, defaultPath()), UnlockOutcome::Unlocked);
    EXPECT_EQ(dialogs_.calls(), std::vector<DialogCall>{AskPassword(u"")});
    EXPECT_EQ(session_.ProfileLines, kEntries);
    EXPECT_TRUE(session_.ProfileLoaded);
    // The session keeps password and path, since later saves of the bound file have to work
    // without another prompt.
    EXPECT_EQ(session_.ProfilePassword(), u"Secret");
    EXPECT_EQ(session_.ProfileFilePath(), defaultPath());
}

TEST_F(ProfileFlows, WrongThenRetryStartsWithThePreviousEntryAndUnlocks) {
    writeProfile(kEntries, u"Secret", defaultPath());
    // The two passwords differ in one capital letter only, and the first must still be refused.
    // The second prompt then starts with "secret", ready to be corrected.
    dialogs_.confirmMasked(u"secret").pressButton(B::Retry).confirmMasked(u"Secret");
    EXPECT_EQ(StartupUnlock(session_, dialogs_, defaultPath()), UnlockOutcome::Unlocked);
    EXPECT_EQ(dialogs_.calls(),
              (std::vector<DialogCall>{AskPassword(u""), kIncorrectPassword, AskPassword(u"secret")}));
    EXPECT_EQ(session_.ProfileLines, kEntries);
    EXPECT_TRUE(session_.ProfileLoaded);
    EXPECT_EQ(session_.ProfilePassword(), u"Secret");
    EXPECT_EQ(session_.ProfileFilePath(), defaultPath());
}

TEST_F(ProfileFlows, WrongPasswordThenTheOtherChoices) {
    // Retry is left out here because it leads back to the prompt. The other answers end the start
    // without touching the file, and only Cancel ends the program.
    const struct {
        B pressed;
        UnlockOutcome outcome;
    } cases[] = {
        {B::Ok, UnlockOutcome::StartEmpty},
        {B::None, UnlockOutcome::StartEmpty}, // closed by Esc or the title bar
        {B::Cancel, UnlockOutcome::Exit},
    };
    writeProfile(kEntries, u"Secret", defaultPath());
    const std::string before = bytesOf(defaultPath());
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.pressed));
        ProfileSession session;
        ScriptedDialogs dialogs;
        dialogs.confirmMasked(u"wrong").pressButton(c.pressed);
        EXPECT_EQ(StartupUnlock(session, dialogs, defaultPath()), c.outcome);
        EXPECT_EQ(dialogs.calls(), (std::vector<DialogCall>{AskPassword(u""), kIncorrectPassword}));
        expectNothingBound(session);
        EXPECT_EQ(bytesOf(defaultPath()), before);
    }
}

TEST_F(ProfileFlows, CancelAtThePromptStartsEmpty) {
    writeProfile(kEntries, u"Secret", defaultPath());
    dialogs_.cancelMasked();
    // Cancelled is an outcome of its own, although the session is as empty as after StartEmpty.
    EXPECT_EQ(StartupUnlock(session_, dialogs_, defaultPath()), UnlockOutcome::Cancelled);
    EXPECT_EQ(dialogs_.calls(), std::vector<DialogCall>{AskPassword(u"")});
    expectNothingBound(session_);
}

TEST_F(ProfileFlows, CancelAtALaterPromptStartsEmpty) {
    writeProfile(kEntries, u"Secret", defaultPath());
    dialogs_.confirmMasked(u"one")
        .pressButton(B::Retry)
        .confirmMasked(u"two")
        .pressButton(B::Retry)
        .cancelMasked();
    EXPECT_EQ(StartupUnlock(session_, dialogs_, defaultPath()), UnlockOutcome::Cancelled);
    // Each new prompt starts with the entry just before it: "one" at the second, "two" at the
    // third, not the first attempt again.
    EXPECT_EQ(dialogs_.calls(),
              (std::vector<DialogCall>{AskPassword(u""), kIncorrectPassword, AskPassword(u"one"),
                                       kIncorrectPassword, AskPassword(u"two")}));
    expectNothingBound(session_);
}

TEST_F(ProfileFlows, UnreadableFileRaisesAndBindsNothing) {
    // A folder under the file's name exists but cannot be read as a file. The error has to come
    // before any prompt, since no password could help.
    ASSERT_TRUE(MakeFolder(appDir() + u"knock.klf"));
    EXPECT_THROW(StartupUnlock(session_, dialogs_, defaultPath()), Exception);
    EXPECT_TRUE(dialogs_.calls().empty());
    expectNothingBound(session_);
}

// ---- close-time save offer ----

TEST_F(ProfileFlows, BoundFileOrEmptyListAsksNothing) {
    // The same entries make a closing session ask when it is not bound. With ProfileLoaded set and
    // no failed save, they count as already stored in the file.
    session_.ProfileLines = kEntries;
    session_.ProfileLoaded = true;
    CloseSaveOffer(session_, dialogs_, appDir(), defaultPath());

    // The other quiet case: unbound, but with nothing to save.
    ProfileSession empty;
    CloseSaveOffer(empty, dialogs_, appDir(), defaultPath());

    EXPECT_TRUE(dialogs_.calls().empty());
    EXPECT_TRUE(folderContents().empty());
}

TEST_F(ProfileFlows, PathsThatWriteNothing) {
    const struct {
        const char* name;
        std::function<void(ScriptedDialogs&)> script;
        std::vector<DialogCall> calls;
        // The value CloseSaveOffer must return: true lets the window close, false goes back to it.
        // Of these cases only a plain No closes, because there the user gave up the entries
        // knowingly.
        bool closes = true;
    } cases[] = {
        {"No at the question", [](ScriptedDialogs& d) { d.pressButton(B::No); }, {kSaveQuestion}},
        // Escape or the close button: back to the window, nothing lost.
        {"question closed", [](ScriptedDialogs& d) { d.pressButton(B::None); }, {kSaveQuestion}, false},
        // Cancel at a prompt of the save: back to the window too.
        {"Cancel at the password",
         [](ScriptedDialogs& d) { d.pressButton(B::Yes).cancelMasked(); },
         {kSaveQuestion, AskPassword(u"")},
         false},
        {"Cancel at the confirmation",
         [](ScriptedDialogs& d) { d.pressButton(B::Yes).confirmMasked(u"pw").cancelMasked(); },
         {kSaveQuestion, AskPassword(u""), AskConfirmation(u"")},
         false},
        {"Cancel at the password after a mismatch",
         [](ScriptedDialogs& d) {
             // "PW" against "pw" is a mismatch by case alone. Ok leads back to the password
             // prompt, which shows "pw", and Cancel there ends the save.
             d.pressButton(B::Yes)
                 .confirmMasked(u"pw")
                 .confirmMasked(u"PW")
                 .pressButton(B::Ok)
                 .cancelMasked();
         },
         {kSaveQuestion, AskPassword(u""), AskConfirmation(u""), kMismatch, AskPassword(u"pw")},
         false},
        {"mismatch, error dialog closed",
         [](ScriptedDialogs& d) {
             // Closing the mismatch message is not the same as Ok: the prompts do not come again.
             d.pressButton(B::Yes).confirmMasked(u"pw").confirmMasked(u"PW").pressButton(B::None);
         },
         {kSaveQuestion, AskPassword(u""), AskConfirmation(u""), kMismatch},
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
        // The entries must survive every one of these paths, also the one after No, so that going
        // back to the window loses nothing.
        EXPECT_EQ(session.ProfileLines, kEntries);
        EXPECT_FALSE(session.ProfileLoaded);
        EXPECT_TRUE(folderContents().empty());
    }
}

TEST_F(ProfileFlows, MismatchThenOkAsksBothAgainWithThePreviousEntries) {
    session_.ProfileLines = kEntries;
    dialogs_.pressButton(B::Yes)
        .confirmMasked(u"first")
        .confirmMasked(u"First")
        .pressButton(B::Ok)
        .confirmMasked(u"same")
        .confirmMasked(u"same");
    CloseSaveOffer(session_, dialogs_, appDir(), defaultPath());
    // Both prompts come again after a mismatch, and each starts with its own previous text:
    // "first" for the password, "First" for the confirmation.
    EXPECT_EQ(dialogs_.calls(),
              (std::vector<DialogCall>{kSaveQuestion, AskPassword(u""), AskConfirmation(u""), kMismatch,
                                       AskPassword(u"first"), AskConfirmation(u"First")}));
    EXPECT_EQ(session_.ProfilePassword(), u"same");
    EXPECT_EQ(session_.ProfileFilePath(), defaultPath());
    // Saving at close records path and password but does not mark the session as loaded; that is
    // left to an unlock.
    EXPECT_FALSE(session_.ProfileLoaded);
    EXPECT_EQ(unlock(defaultPath(), u"same"), kEntries);
}

TEST_F(ProfileFlows, WithoutDefaultFileTheListIsWrittenThere) {
    session_.ProfileLines = kEntries;
    scriptSave(dialogs_, u"pw");
    CloseSaveOffer(session_, dialogs_, appDir(), defaultPath());
    EXPECT_EQ(dialogs_.calls(),
              (std::vector<DialogCall>{kSaveQuestion, AskPassword(u""), AskConfirmation(u"")}));
    // The lock file stays beside the profile after a save. Files made by writeProfile have none,
    // so other tests can tell from its absence that no save was begun.
    EXPECT_EQ(folderContents(), (TextList{u"knock.klf", u"knock.klf.lock"}));
    EXPECT_EQ(unlock(defaultPath(), u"pw"), kEntries);
    EXPECT_EQ(session_.ProfileLines, kEntries);
}

TEST_F(ProfileFlows, WithDefaultFileTheTypedNameIsWritten) {
    const struct {
        // name is what the user types, file what must appear on disk: ".klf" is added and blanks
        // at the ends are kept. exists says whether the question about replacing is expected.
        std::u16string name;
        std::u16string file;
        bool exists;
    } cases[] = {
        {u"other", u"other.klf", true}, // already there: replaced once the user agrees
        {u" two words ", u" two words .klf", false},
        {std::u16string(u"\u00e9t\u00e9"), std::u16string(u"\u00e9t\u00e9.klf"), false},
        {u"back\\slash", u"back\\slash.klf", false}, // an ordinary character in a file name here
        {u"knock", u"knock.klf", true},              // the default file itself, last
    };
    // The default file has to hold an entry. Without one the list would go there at once and no
    // name would be asked.
    writeProfile({u"old;old-host;PKT1"}, u"old", defaultPath());
    writeProfile({u"other;other;PKT2"}, u"old", appDir() + u"other.klf");
    const std::string before = bytesOf(defaultPath());
    for (const auto& c : cases) {
        SCOPED_TRACE(ToStd(c.file));
        ProfileSession session;
        session.ProfileLines = kEntries;
        ScriptedDialogs dialogs;
        scriptSave(dialogs, u"pw", c.name);
        std::vector<DialogCall> expected{kSaveQuestion, AskPassword(u""), AskConfirmation(u""), kNewFile};
        if (c.exists) {
            // Queued after the typed name, since the question comes once the name is known.
            dialogs.pressButton(B::Yes);
            expected.push_back(ReplaceQuestion(appDir() + c.file));
        }
        EXPECT_TRUE(CloseSaveOffer(session, dialogs, appDir(), defaultPath()));
        EXPECT_EQ(dialogs.calls(), expected);
        EXPECT_EQ(session.ProfileFilePath(), appDir() + c.file);
        EXPECT_EQ(session.ProfilePassword(), u"pw");
        EXPECT_FALSE(session.ProfileLoaded);
        // The file opens with the new password and holds the new list alone. What it held before,
        // under another password, is replaced and not merged.
        EXPECT_EQ(unlock(appDir() + c.file, u"pw"), kEntries);
        // The round that types "knock" replaces the default file on purpose. It stands last in the
        // table because the rounds before it compare that file with its old bytes.
        if (c.file != u"knock.klf") {
            EXPECT_EQ(bytesOf(defaultPath()), before);
        }
    }
}

TEST_F(ProfileFlows, CancelAtTheNewFilePromptWritesNothing) {
    writeProfile({u"old;old;PKT1"}, u"old", defaultPath());
    const std::string before = bytesOf(defaultPath());
    session_.ProfileLines = kEntries;
    // The file name is asked after both passwords, so this is the last point at which the user can
    // still step back before anything is written.
    dialogs_.pressButton(B::Yes).confirmMasked(u"pw").confirmMasked(u"pw").cancelInput();
    EXPECT_FALSE(CloseSaveOffer(session_, dialogs_, appDir(), defaultPath())); // back to the window
    EXPECT_EQ(session_.ProfileLines, kEntries);
    EXPECT_EQ(dialogs_.calls(),
              (std::vector<DialogCall>{kSaveQuestion, AskPassword(u""), AskConfirmation(u""), kNewFile}));
    // There is no lock file either: cancelling comes before the save begins.
    EXPECT_EQ(folderContents(), TextList{u"knock.klf"});
    EXPECT_EQ(bytesOf(defaultPath()), before);
}

TEST_F(ProfileFlows, NameWithAPathSeparatorIsRefused) {
    writeProfile({u"old;old;PKT1"}, u"old", defaultPath());
    ASSERT_TRUE(MakeFolder(appDir() + u"sub"));
    // Leads out of the temporary folder and names a file beside it. The folder's own name is part
    // of it, so the check below cannot meet a file of somebody else.
    const std::u16string outside = dir_.path() + u"/../" + FileName(dir_.path()) + u"-outside";
    // An empty name is refused as well, since it would give a file called just ".klf".
    const std::u16string names[] = {u"", u"../escaped", u"sub/inner", u"/", outside};
    for (const std::u16string& name : names) {
        SCOPED_TRACE(ToStd(name));
        ProfileSession session;
        session.ProfileLines = kEntries;
        ScriptedDialogs dialogs;
        scriptSave(dialogs, u"pw", name);
        try {
            CloseSaveOffer(session, dialogs, appDir(), defaultPath());
            ADD_FAILURE() << "the name was not refused";
        } catch (const Exception& e) {
            // The message quotes the name as typed, without the ".klf" that a valid name would
            // get.
            EXPECT_EQ(e.message(), u"'" + name + u"' is not a valid file name");
        }
        EXPECT_EQ(session.ProfileLines, kEntries);
        EXPECT_FALSE(session.ProfileLoaded);
    }
    EXPECT_EQ(folderContents(), (TextList{u"knock.klf", u"sub"}));
    EXPECT_TRUE(FolderEntries(appDir() + u"sub").empty());
    // Looks for the files under the names they would have had with ".klf" added, in the folder
    // above the temporary one.
    EXPECT_FALSE(FileExists(dir_.path() + u"/../escaped.klf"));
    EXPECT_FALSE(FileExists(outside + u".klf"));
}

TEST_F(ProfileFlows, FailedWriteRaisesAndTheNextCloseAsksAgain) {
    writeProfile({u"old;old;PKT1"}, u"old", defaultPath());
    const std::string before = bytesOf(defaultPath());
    ASSERT_TRUE(MakeFolder(appDir() + u"taken.klf")); // a folder where the file would go
    session_.ProfileLines = kEntries;
    // "taken" becomes "taken.klf", the name of the folder made above, so the write cannot succeed.
    scriptSave(dialogs_, u"pw", u"taken");
    try {
        CloseSaveOffer(session_, dialogs_, appDir(), defaultPath());
        ADD_FAILURE() << "the write did not fail";
    } catch (const Exception& e) {
        EXPECT_FALSE(e.message().empty());
    }
    EXPECT_EQ(session_.ProfileLines, kEntries);
    EXPECT_FALSE(session_.ProfileLoaded);
    // The failed save leaves no lock file and no partly written file for the name it tried.
    EXPECT_EQ(folderContents(), (TextList{u"knock.klf", u"taken.klf"}));
    EXPECT_TRUE(FolderEntries(appDir() + u"taken.klf").empty());
    EXPECT_EQ(bytesOf(defaultPath()), before);

    // The window stayed open: the next close starts again from the question.
    ScriptedDialogs again;
    scriptSave(again, u"pw2", u"free");
    CloseSaveOffer(session_, again, appDir(), defaultPath());
    // The second close starts from the beginning: the password prompt is empty again and shows
    // nothing of the failed attempt.
    EXPECT_EQ(again.calls(),
              (std::vector<DialogCall>{kSaveQuestion, AskPassword(u""), AskConfirmation(u""), kNewFile}));
    EXPECT_EQ(unlock(appDir() + u"free.klf", u"pw2"), kEntries);
}

TEST_F(ProfileFlows, FailedWriteToTheDefaultPathRaises) {
    // A folder that does not exist. No default file is found in it, so no name is asked, and the
    // write fails because the folder is not created for it.
    const std::u16string missing = appDir() + u"missing/";
    session_.ProfileLines = kEntries;
    scriptSave(dialogs_, u"pw");
    EXPECT_THROW(CloseSaveOffer(session_, dialogs_, missing, missing + u"knock.klf"), Exception);
    EXPECT_EQ(session_.ProfileLines, kEntries);
    EXPECT_TRUE(folderContents().empty());
}

TEST_F(ProfileFlows, ADefaultFileWithoutEntriesCountsAsNoFile) {
    // The file exists but holds no entries, so it is overwritten without a question about name or
    // replacing, and the list goes under the new password instead of "old".
    writeProfile({}, u"old", defaultPath());
    session_.ProfileLines = kEntries;
    scriptSave(dialogs_, u"pw");
    EXPECT_TRUE(CloseSaveOffer(session_, dialogs_, appDir(), defaultPath()));
    EXPECT_EQ(dialogs_.calls(),
              (std::vector<DialogCall>{kSaveQuestion, AskPassword(u""), AskConfirmation(u"")}));
    EXPECT_EQ(unlock(defaultPath(), u"pw"), kEntries);
}

TEST_F(ProfileFlows, AnExistingNameIsReplacedOnlyAfterYes) {
    writeProfile({u"old;old;PKT1"}, u"old", defaultPath());
    writeProfile({u"kept;h;PK"}, u"old", appDir() + u"taken.klf");
    const std::string taken = bytesOf(appDir() + u"taken.klf");
    session_.ProfileLines = kEntries;
    // No goes back to the name prompt, which shows the name typed before; Cancel there goes back to
    // the window.
    scriptSave(dialogs_, u"pw", u"taken");
    // These answers follow those queued by scriptSave: No to replacing, then Cancel at the name
    // prompt that comes back.
    dialogs_.pressButton(B::No).cancelInput();
    EXPECT_FALSE(CloseSaveOffer(session_, dialogs_, appDir(), defaultPath()));
    EXPECT_EQ(
        dialogs_.calls(),
        (std::vector<DialogCall>{
            kSaveQuestion, AskPassword(u""), AskConfirmation(u""), kNewFile,
            ReplaceQuestion(appDir() + u"taken.klf"),
            InputCall(u"New File", u"File defaults already exists. Enter a new file name.", u"taken")}));
    EXPECT_EQ(bytesOf(appDir() + u"taken.klf"), taken);

    ScriptedDialogs again;
    scriptSave(again, u"pw", u"taken");
    // After No a different name is enough. The passwords are not asked again, and a name that is
    // not in use brings no second question about replacing.
    again.pressButton(B::No).confirmInput(u"free");
    EXPECT_TRUE(CloseSaveOffer(session_, again, appDir(), defaultPath()));
    EXPECT_EQ(bytesOf(appDir() + u"taken.klf"), taken);
    EXPECT_EQ(unlock(appDir() + u"free.klf", u"pw"), kEntries);
}

TEST_F(ProfileFlows, BoundChangesMergeWithTheFileAndShowWhatItHolds) {
    writeProfile(kEntries, u"pw", defaultPath());
    dialogs_.confirmMasked(u"pw");
    ASSERT_EQ(StartupUnlock(session_, dialogs_, defaultPath()), UnlockOutcome::Unlocked);
    // Plays a second program that opens the same file and adds an entry while the session holds
    // the list it read earlier.
    ProfileStore other;
    ASSERT_TRUE(other.load(defaultPath()));
    ASSERT_TRUE(other.unlock(u"pw"));
    other.append(u"cli;h;PK");
    // The session's own list lacks the "cli" entry at this moment. Writing that list with "gui"
    // added would delete the other program's entry, so the file's present content has to be taken
    // first.
    session_.AddProfile(u"gui;h;PK");
    // The entry already in the file comes first, and the session shows the merged list as well.
    const TextList merged = kEntries + TextList{u"cli;h;PK", u"gui;h;PK"};
    EXPECT_EQ(session_.ProfileLines, merged);
    EXPECT_EQ(unlock(defaultPath(), u"pw"), merged);
}

// A profile that would make the file larger than reading allows is refused, bound or not: it is not
// kept as an unsaved change either, since no later save could write it.
TEST_F(ProfileFlows, AProfileTooLargeForAFileIsNotAdded) {
    // The host alone reaches the limit and "big;" and ";PK" add seven characters, so the entry is
    // too large whatever else the list holds.
    const std::u16string huge = u"big;" + std::u16string(kMaxProfileTextLength, u'h') + u";PK";

    session_.AddProfile(kEntries[0]);
    try {
        session_.AddProfile(huge);
        ADD_FAILURE() << "not refused while unbound";
    } catch (const ProfileFileError& e) {
        EXPECT_EQ(e.problem(), ProfileFileProblem::TooLarge);
        // Without a bound file the message speaks of the profile; the bound case further down has
        // to name the file's path.
        EXPECT_TRUE(e.message().starts_with(u"The profile was not added")) << e.what();
    }
    EXPECT_EQ(session_.ProfileLines, TextList{kEntries[0]});

    // Drops the entry from the unbound half, so that the same session can go through a start
    // again.
    session_.Reset();
    writeProfile(kEntries, u"pw", defaultPath());
    const std::string before = bytesOf(defaultPath());
    dialogs_.confirmMasked(u"pw");
    ASSERT_EQ(StartupUnlock(session_, dialogs_, defaultPath()), UnlockOutcome::Unlocked);
    try {
        session_.AddProfile(huge);
        ADD_FAILURE() << "not refused while bound";
    } catch (const ProfileFileError& e) {
        EXPECT_EQ(e.problem(), ProfileFileProblem::TooLarge);
        EXPECT_TRUE(Contains(e.message(), defaultPath())) << e.what();
    }
    EXPECT_EQ(session_.ProfileLines, kEntries);
    // The refused entry must not bring up the save offer at close.
    EXPECT_FALSE(session_.HasUnsavedChanges());
    EXPECT_EQ(bytesOf(defaultPath()), before);
    // The refusal leaves the session bound and usable: an entry of ordinary size still goes
    // straight to the file.
    session_.AddProfile(u"small;h;PK");
    EXPECT_EQ(unlock(defaultPath(), u"pw"), kEntries + TextList{u"small;h;PK"});
}

TEST_F(ProfileFlows, AFailedSaveOfABoundFileIsOfferedAgainAtClose) {
    const struct {
        const char* name;
        B answer;
        // closes is the expected return value, saved whether the new entry must be in the file
        // afterwards. No is the case where they differ: the window closes and the file stays old.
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
        ::unlink(Utf8(defaultPath()).c_str());
        // Each round starts from a file with the three entries, since the round that saves leaves
        // one with four.
        writeProfile(kEntries, u"pw", defaultPath());
        ProfileSession session;
        ScriptedDialogs dialogs;
        dialogs.confirmMasked(u"pw");
        ASSERT_EQ(StartupUnlock(session, dialogs, defaultPath()), UnlockOutcome::Unlocked);
        // The folder is read-only while the entry is added: the lock and the new file cannot be made.
        ::chmod(Utf8(dir_.path()).c_str(), 0500);
        // Root is not held back by the folder's mode, so the test needs a second way to make the
        // save fail for it.
        const bool asRoot = ::geteuid() == 0;
        if (asRoot) { // root writes anyway: a folder in the file's place fails for root too
            ASSERT_TRUE(::rename(Utf8(defaultPath()).c_str(), Utf8(defaultPath() + u".away").c_str()) == 0 &&
                        MakeFolder(defaultPath()));
        }
        EXPECT_THROW(session.AddProfile(u"new;h;PK"), ProfileFileError);
        ::chmod(Utf8(dir_.path()).c_str(), 0700);
        if (asRoot) {
            // The real file has to be back before the close below, or saving again could not
            // succeed and the final unlock would find a folder.
            ASSERT_TRUE(::rmdir(Utf8(defaultPath()).c_str()) == 0 &&
                        ::rename(Utf8(defaultPath() + u".away").c_str(), Utf8(defaultPath()).c_str()) == 0);
        }
        // Unlike an entry that is too large, one whose write failed stays in the list and is
        // marked as unsaved, because a later save can still succeed.
        EXPECT_EQ(session.ProfileLines, kEntries + TextList{u"new;h;PK"});
        EXPECT_TRUE(session.HasUnsavedChanges());

        // One answer is enough even for Yes: the session still knows the path and the password
        // from the unlock.
        dialogs.pressButton(c.answer);
        EXPECT_EQ(CloseSaveOffer(session, dialogs, appDir(), defaultPath()), c.closes);
        // Only the last call is compared, because the recorded calls also contain the password
        // prompt of the start.
        EXPECT_EQ(
            dialogs.calls().back(),
            MessageCall(
                u"Your changes could not be saved to \"" + defaultPath() +
                    u"\".\r\nYes - Save again\r\nNo - Discard the changes\r\nCancel - Back to the window",
                DialogType::Warning, {B::Yes, B::No, B::Cancel}, B::Yes));
        EXPECT_EQ(unlock(defaultPath(), u"pw"), c.saved ? kEntries + TextList{u"new;h;PK"} : kEntries);
        // After No the changes still count as unsaved. Discarding means that the window may close,
        // not that the session is cleaned up.
        EXPECT_EQ(session.HasUnsavedChanges(), !c.saved);
    }
}

// ---- from one run to the next ----

// Saves list at close under password (no default file yet), then starts again with a fresh session.
class ProfileRoundTrip : public ProfileFlows {
protected:
    void saveAtClose(const TextList& list, const std::u16string& password) {
        // This session ends with the method, so the next start can learn about the list from the
        // file alone.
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
        TextList list;
        std::u16string password;
    } cases[] = {
        {"several entries", kEntries, u"Secret"},
        {"one short entry", {u"a;b;c"}, u"Secret"},
        {"the shortest entry", {u"x;;"}, u"Secret"},
        {"empty password", kEntries, u""},
        {"password outside ASCII", kEntries, std::u16string(u"p\u00e4ss\u20ac")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(Utf8(defaultPath()).c_str());
        // The default file has to be gone by now. If it were still there, the close would ask for
        // a file name, and saveAtClose queues no answer for that.
        saveAtClose(c.list, c.password);

        ProfileSession next;
        ScriptedDialogs dialogs;
        dialogs.confirmMasked(c.password);
        EXPECT_EQ(StartupUnlock(next, dialogs, defaultPath()), UnlockOutcome::Unlocked);
        // One prompt is expected for the empty password too: the file does not tell that its
        // password is empty, so the user has to confirm an empty field.
        EXPECT_EQ(dialogs.calls(), std::vector<DialogCall>{AskPassword(u"")});
        EXPECT_EQ(next.ProfileLines, c.list);
        EXPECT_EQ(next.ProfilePassword(), c.password);
        EXPECT_TRUE(next.ProfileLoaded);
    }
}

TEST_F(ProfileRoundTrip, WrongThenOkThenNewEntriesGoToANewFile) {
    saveAtClose(kEntries, u"Secret");
    const std::string saved = bytesOf(defaultPath());

    ProfileSession next;
    ScriptedDialogs atStart;
    // Ok after a wrong password means going on with an empty list. The locked file stays where it
    // is, and the session is not bound to it.
    atStart.confirmMasked(u"guess").pressButton(B::Ok);
    EXPECT_EQ(StartupUnlock(next, atStart, defaultPath()), UnlockOutcome::StartEmpty);

    ScriptedDialogs closingEmpty;
    // Nothing was added yet, so closing now asks nothing even though a profile file exists.
    CloseSaveOffer(next, closingEmpty, appDir(), defaultPath());
    EXPECT_TRUE(closingEmpty.calls().empty());

    next.ProfileLines.push_back(u"new;10.0.0.1;PKT9");
    ScriptedDialogs closing;
    // The default file still holds entries, so the save has to ask for a name, and "second" goes
    // in as the last answer.
    scriptSave(closing, u"n", u"second");
    CloseSaveOffer(next, closing, appDir(), defaultPath());
    EXPECT_EQ(closing.calls(),
              (std::vector<DialogCall>{kSaveQuestion, AskPassword(u""), AskConfirmation(u""), kNewFile}));
    // The new file holds just the entry added in this run. The list that could not be unlocked is
    // neither mixed in nor changed.
    EXPECT_EQ(unlock(appDir() + u"second.klf", u"n"), TextList{u"new;10.0.0.1;PKT9"});
    EXPECT_EQ(bytesOf(defaultPath()), saved);
}

TEST_F(ProfileRoundTrip, BoundSessionSavesBackTheSameBytes) {
    saveAtClose(kEntries, u"Secret");
    const std::string saved = bytesOf(defaultPath());
    ProfileSession next;
    ScriptedDialogs dialogs;
    dialogs.confirmMasked(u"Secret");
    ASSERT_EQ(StartupUnlock(next, dialogs, defaultPath()), UnlockOutcome::Unlocked);
    // Saves with the password kept from the unlock. Nothing was changed, so the file has to come
    // out byte for byte as it was.
    next.SaveProfileFile();
    EXPECT_EQ(bytesOf(defaultPath()), saved);
}

} // namespace
