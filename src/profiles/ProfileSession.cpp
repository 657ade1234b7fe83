#include "profiles/ProfileSession.h"

#include "common/Exception.h"
#include "knock/OneTimeSequences.h"
#include "profiles/ProfileList.h"
#include "profiles/ProfileFile.h"

#include "common/Path.h"

#include <optional>

namespace tarrowin {

namespace {

constexpr std::u16string_view kPasswordCaption = u"Enter Password";
constexpr std::u16string_view kPasswordPrompt = u"Password:";
constexpr std::u16string_view kConfirmCaption = u"Confirm Password";
constexpr std::u16string_view kConfirmPrompt = u"Confirm Password";
constexpr std::u16string_view kIncorrectPassword = u"Incorrect password. Choose next action\r\n"
                                                   u"Retry - Reenter password\r\n"
                                                   u"Ok - Load new empty profile\r\n"
                                                   u"Cancel - Exit";
constexpr std::u16string_view kSaveQuestion = u"You added new unsave connections.\r\nWould you like to save?";
constexpr std::u16string_view kPasswordMismatch =
    u"Password and password confirmation did not match. \r\nRepeat the entry again.";
constexpr std::u16string_view kNewFileCaption = u"New File";
constexpr std::u16string_view kNewFilePrompt = u"File defaults already exists. Enter a new file name.";

std::u16string ReplaceFileQuestion(std::u16string_view path) {
    return u"The file \"" + std::u16string(path) + u"\" already exists.\r\nDo you want to replace it?";
}

std::u16string UnsavedOnCloseQuestion(std::u16string_view path) {
    return u"Your changes could not be saved to \"" + std::u16string(path) +
           u"\".\r\n"
           u"Yes - Save again\r\n"
           u"No - Discard the changes\r\n"
           u"Cancel - Back to the window";
}

// A list holding at least one entry has a longer text: the shortest entry is "x;;" plus CR LF.
constexpr std::size_t kLongestEmptyListText = 4;

// Asks for the new password twice until both entries agree. False when the user gives up.
bool AskNewPassword(UserDialogs& dialogs, SecretText& password) {
    SecretText entered;
    SecretText confirmed;
    for (;;) {
        if (!dialogs.maskedPrompt(kPasswordCaption, kPasswordPrompt, entered))
            return false;
        if (!dialogs.maskedPrompt(kConfirmCaption, kConfirmPrompt, confirmed))
            return false;
        if (entered == confirmed) {
            password = std::move(entered);
            return true;
        }
        if (dialogs.messageDlg(kPasswordMismatch, DialogType::Error, {DialogButton::Ok}, DialogButton::Ok) !=
            DialogButton::Ok)
            return false;
    }
}

} // namespace

void ProfileSession::AddProfile(const std::u16string& line) {
    if (!ProfileLoaded) {
        // A list to be saved at close is held to what a file can hold, as a bound file is.
        std::int64_t length = static_cast<std::int64_t>(line.size()) + 2;
        for (const std::u16string& kept : ProfileLines)
            length += static_cast<std::int64_t>(kept.size()) + 2;
        if (const std::int64_t size = ProfileFileSize(length); size > kMaxProfileFileSize)
            throw ProfileFileError(ProfileFileProblem::TooLarge,
                                   u"The profile was not added: the list would need a file of " +
                                       Number(size) + u" bytes, and a profile file holds at most " +
                                       Number(kMaxProfileFileSize) + u" bytes (" +
                                       Number(kMaxProfileFileSize >> 20) + u" MiB)");
        ProfileLines.push_back(line);
        return;
    }
    ProfileLines.push_back(line);
    UnsavedChanges.push_back(ProfileChange::Append(line));
    try {
        SaveProfileFile();
    } catch (const ProfileFileError& e) {
        // Such a change could never be saved: it is refused, not kept for later.
        if (e.problem() == ProfileFileProblem::TooLarge) {
            UnsavedChanges.pop_back();
            ProfileLines.pop_back();
        }
        throw;
    }
}

void ProfileSession::RemoveProfile(std::size_t index) {
    std::u16string line = std::move(ProfileLines.at(index));
    ProfileLines.erase(ProfileLines.begin() + static_cast<std::ptrdiff_t>(index));
    if (!ProfileLoaded)
        return;
    UnsavedChanges.push_back(ProfileChange::Remove(std::move(line)));
    SaveProfileFile();
}

void ProfileSession::SaveProfileFile() {
    Store.commit(UnsavedChanges);
    UnsavedChanges.clear();
    ProfileLines = Store.lines();
}

std::optional<std::u16string> ProfileSession::TakeOneTimeSequence(std::size_t index) {
    std::optional<std::u16string> sequence;
    const auto take = [&sequence](const std::u16string& line) -> std::optional<std::u16string> {
        const std::u16string_view command = ProfileEntryCommand(line);
        if (!IsOneTimeCommand(command))
            return std::nullopt;
        // The window has no door wait to tell a sequence's fate: a sent one counts as used.
        OneTimeTake taken = tarrowin::TakeOneTimeSequence(command, true);
        sequence = std::move(taken.sequence);
        return MakeProfileEntry(ProfileEntryName(line), ProfileEntryHost(line), taken.command);
    };
    if (!ProfileLoaded) {
        if (std::optional<std::u16string> edited = take(ProfileLines.at(index)))
            ProfileLines.at(index) = std::move(*edited);
        return sequence;
    }
    std::vector<ProfileChange> changes = UnsavedChanges;
    changes.push_back(ProfileChange::EditNamed(std::u16string(ProfileEntryName(ProfileLines.at(index))), take));
    Store.commit(changes);
    UnsavedChanges.clear();
    ProfileLines = Store.lines();
    return sequence;
}

void ProfileSession::Reset() {
    ProfileLines.clear();
    ProfileLoaded = false;
    UnsavedChanges.clear();
    Store.clear();
}

std::u16string NamedProfilePath(std::u16string_view appDirectory, std::u16string_view name) {
    // The name picks a file in the folder; a separator would let it reach any other folder, and
    // no name at all would make the hidden file ".klf".
    if (name.empty() || name.find(u'/') != name.npos)
        throw Exception(u"'" + std::u16string(name) + u"' is not a valid file name");
    return std::u16string(appDirectory) + std::u16string(name) + u".klf";
}

UnlockOutcome StartupUnlock(ProfileSession& session, UserDialogs& dialogs, std::u16string_view defaultPath) {
    if (!session.Store.load(defaultPath))
        return UnlockOutcome::NoFile;

    SecretText password;
    for (;;) {
        if (!dialogs.maskedPrompt(kPasswordCaption, kPasswordPrompt, password))
            return UnlockOutcome::Cancelled;
        if (session.Store.unlock(password.view())) {
            session.ProfileLines = session.Store.lines();
            session.ProfileLoaded = true;
            return UnlockOutcome::Unlocked;
        }
        session.ProfileLines.clear();
        switch (dialogs.messageDlg(kIncorrectPassword, DialogType::Warning,
                                   {DialogButton::Ok, DialogButton::Cancel, DialogButton::Retry},
                                   DialogButton::Retry)) {
        case DialogButton::Retry:
            continue;
        case DialogButton::Cancel:
            return UnlockOutcome::Exit;
        default:
            return UnlockOutcome::StartEmpty;
        }
    }
}

namespace {

// Whether the list can go to the default file without asking: there is none, or it holds no
// entries (as at start). A file that cannot be read or is not a profile file is not free. A folder
// that is not the user's own takes no file at all: that error goes up.
bool DefaultFileFree(std::u16string_view defaultPath) {
    try {
        ProfileStore probe;
        return !probe.load(defaultPath);
    } catch (const ProfileFileError& e) {
        if (e.problem() == ProfileFileProblem::UnsafeFolder)
            throw;
        return false;
    } catch (const Exception&) {
        return false;
    }
}

// Asks for the name of a new file until the user picks one that is free or agrees to replace it.
// Nothing when the user cancels.
std::optional<std::u16string> AskNewFilePath(UserDialogs& dialogs, std::u16string_view appDirectory) {
    std::u16string name;
    for (;;) {
        if (!dialogs.inputQuery(kNewFileCaption, kNewFilePrompt, name))
            return std::nullopt;
        const std::u16string path = NamedProfilePath(appDirectory, name);
        // What is not a file (a folder, a FIFO) is not replaced at all: the write refuses it.
        if (!IsFile(path))
            return path;
        if (dialogs.messageDlg(ReplaceFileQuestion(path), DialogType::Warning,
                               {DialogButton::Yes, DialogButton::No}, DialogButton::No) == DialogButton::Yes)
            return path;
    }
}

// A bound file whose last write failed: save again, discard, or go back to the window.
bool OfferUnsavedChanges(ProfileSession& session, UserDialogs& dialogs) {
    switch (dialogs.messageDlg(UnsavedOnCloseQuestion(session.ProfileFilePath()), DialogType::Warning,
                               {DialogButton::Yes, DialogButton::No, DialogButton::Cancel},
                               DialogButton::Yes)) {
    case DialogButton::Yes:
        session.SaveProfileFile();
        return true;
    case DialogButton::No:
        return true;
    default:
        return false;
    }
}

} // namespace

bool CloseSaveOffer(ProfileSession& session, UserDialogs& dialogs, std::u16string_view appDirectory,
                    std::u16string_view defaultPath) {
    if (session.ProfileLoaded)
        return !session.HasUnsavedChanges() || OfferUnsavedChanges(session, dialogs);
    if (ProfileTextLength(session.ProfileLines) <= kLongestEmptyListText)
        return true;
    // Only No discards the list. Escape or the close button at the question, and Cancel at any prompt
    // of the save, go back to the window with the list as it was: backing out of saving is not
    // asking to lose it.
    switch (dialogs.messageDlg(kSaveQuestion, DialogType::Confirmation, {DialogButton::Yes, DialogButton::No},
                               DialogButton::Yes)) {
    case DialogButton::Yes:
        break;
    case DialogButton::No:
        return true;
    default:
        return false;
    }
    SecretText password;
    if (!AskNewPassword(dialogs, password))
        return false;

    std::u16string path(defaultPath);
    if (!DefaultFileFree(defaultPath)) {
        const std::optional<std::u16string> chosen = AskNewFilePath(dialogs, appDirectory);
        if (!chosen)
            return false;
        path = *chosen;
    }
    session.Store.load(path);
    session.Store.bindNew(password.view());
    session.Store.replace(session.ProfileLines);
    return true;
}

} // namespace tarrowin
