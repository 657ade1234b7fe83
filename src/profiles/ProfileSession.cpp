#include "profiles/ProfileSession.h"

#include "common/Exception.h"
#include "profiles/ProfileFile.h"

#include <QFileInfo>

#include <optional>

namespace tarrowin {

namespace {

const QString kPasswordCaption = QStringLiteral("Enter Password");
const QString kPasswordPrompt = QStringLiteral("Password:");
const QString kConfirmCaption = QStringLiteral("Confirm Password");
const QString kConfirmPrompt = QStringLiteral("Confirm Password");
const QString kIncorrectPassword = QStringLiteral("Incorrect password. Choose next action\r\n"
                                                  "Retry - Reenter password\r\n"
                                                  "Ok - Load new empty profile\r\n"
                                                  "Cancel - Exit");
const QString kSaveQuestion = QStringLiteral("You added new unsave connections.\r\nWould you like to save?");
const QString kPasswordMismatch =
    QStringLiteral("Password and password confirmation did not match. \r\nRepeat the entry again.");
const QString kNewFileCaption = QStringLiteral("New File");
const QString kNewFilePrompt = QStringLiteral("File defaults already exists. Enter a new file name.");
const QString kReplaceFile = QStringLiteral("The file \"%1\" already exists.\r\nDo you want to replace it?");
const QString kUnsavedOnClose = QStringLiteral("Your changes could not be saved to \"%1\".\r\n"
                                               "Yes - Save again\r\n"
                                               "No - Discard the changes\r\n"
                                               "Cancel - Back to the window");

// A list holding at least one entry has a longer text: the shortest entry is "x;;" plus CR LF.
constexpr qsizetype kLongestEmptyListText = 4;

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

void ProfileSession::AddProfile(const QString& line) {
    if (!ProfileLoaded) {
        // A list to be saved at close is held to what a file can hold, as a bound file is.
        qint64 length = line.size() + 2;
        for (const QString& kept : std::as_const(ProfileLines))
            length += kept.size() + 2;
        if (const qint64 size = ProfileFileSize(length); size > kMaxProfileFileSize)
            throw ProfileFileError(
                ProfileFileProblem::TooLarge,
                QStringLiteral("The profile was not added: the list would need a file of %1 bytes, and a "
                               "profile file holds at most %2 bytes (%3 MiB)")
                    .arg(QString::number(size), QString::number(kMaxProfileFileSize),
                         QString::number(kMaxProfileFileSize >> 20)));
        ProfileLines.append(line);
        return;
    }
    ProfileLines.append(line);
    UnsavedChanges.append(ProfileChange::Append(line));
    try {
        SaveProfileFile();
    } catch (const ProfileFileError& e) {
        // Such a change could never be saved: it is refused, not kept for later.
        if (e.problem() == ProfileFileProblem::TooLarge) {
            UnsavedChanges.removeLast();
            ProfileLines.removeLast();
        }
        throw;
    }
}

void ProfileSession::RemoveProfile(qsizetype index) {
    const QString line = ProfileLines.takeAt(index);
    if (!ProfileLoaded)
        return;
    UnsavedChanges.append(ProfileChange::Remove(line));
    SaveProfileFile();
}

void ProfileSession::SaveProfileFile() {
    Store.commit(UnsavedChanges);
    UnsavedChanges.clear();
    ProfileLines = Store.lines();
}

void ProfileSession::Reset() {
    ProfileLines.clear();
    ProfileLoaded = false;
    UnsavedChanges.clear();
    Store.clear();
}

QString NamedProfilePath(const QString& appDirectory, const QString& name) {
    // The name picks a file in the folder; a separator would let it reach any other folder, and
    // no name at all would make the hidden file ".klf".
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        throw Exception(QStringLiteral("'%1' is not a valid file name").arg(name));
    return appDirectory + name + QStringLiteral(".klf");
}

UnlockOutcome StartupUnlock(ProfileSession& session, UserDialogs& dialogs, const QString& defaultPath) {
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
bool DefaultFileFree(const QString& defaultPath) {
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
std::optional<QString> AskNewFilePath(UserDialogs& dialogs, const QString& appDirectory) {
    QString name;
    for (;;) {
        if (!dialogs.inputQuery(kNewFileCaption, kNewFilePrompt, name))
            return std::nullopt;
        const QString path = NamedProfilePath(appDirectory, name);
        // What is not a file (a folder, a FIFO) is not replaced at all: the write refuses it.
        if (!QFileInfo(path).isFile())
            return path;
        if (dialogs.messageDlg(kReplaceFile.arg(path), DialogType::Warning,
                               {DialogButton::Yes, DialogButton::No}, DialogButton::No) == DialogButton::Yes)
            return path;
    }
}

// A bound file whose last write failed: save again, discard, or go back to the window.
bool OfferUnsavedChanges(ProfileSession& session, UserDialogs& dialogs) {
    switch (dialogs.messageDlg(kUnsavedOnClose.arg(session.ProfileFilePath()), DialogType::Warning,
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

bool CloseSaveOffer(ProfileSession& session, UserDialogs& dialogs, const QString& appDirectory,
                    const QString& defaultPath) {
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

    QString path = defaultPath;
    if (!DefaultFileFree(defaultPath)) {
        const std::optional<QString> chosen = AskNewFilePath(dialogs, appDirectory);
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
