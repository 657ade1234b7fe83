#include "profiles/ProfileSession.h"

#include "common/Exception.h"
#include "profiles/ProfileFile.h"
#include "profiles/ProfileList.h"

#include <QFileInfo>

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

// A list holding at least one entry has a longer text: the shortest entry is "x;;" plus CR LF.
constexpr qsizetype kLongestEmptyListText = 4;

// Asks for the new password twice until both entries agree. False when the user gives up.
bool AskNewPassword(UserDialogs& dialogs, QString& password) {
    QString entered;
    QString confirmed;
    for (;;) {
        if (!dialogs.maskedPrompt(kPasswordCaption, kPasswordPrompt, entered))
            return false;
        if (!dialogs.maskedPrompt(kConfirmCaption, kConfirmPrompt, confirmed))
            return false;
        if (entered == confirmed) {
            password = entered;
            return true;
        }
        if (dialogs.messageDlg(kPasswordMismatch, DialogType::Error, {DialogButton::Ok}, DialogButton::Ok) !=
            DialogButton::Ok)
            return false;
    }
}

} // namespace

void ProfileSession::SaveProfileFile() {
    tarrowin::SaveProfileFile(blowfish1, ProfileLines, ProfilePassword, ProfileFilePath);
}

QString NamedProfilePath(const QString& appDirectory, const QString& name) {
    // The name picks a file in the folder; a separator would let it reach any other folder.
    if (name.contains(QLatin1Char('/')))
        throw Exception(QStringLiteral("'%1' is not a valid file name").arg(name));
    return appDirectory + name + QStringLiteral(".klf");
}

UnlockOutcome StartupUnlock(ProfileSession& session, UserDialogs& dialogs, const QString& defaultPath) {
    const std::optional<TProfileFileContent> file = LoadProfileFile(defaultPath);
    if (!file)
        return UnlockOutcome::NoFile;

    QString password;
    for (;;) {
        if (!dialogs.maskedPrompt(kPasswordCaption, kPasswordPrompt, password))
            return UnlockOutcome::Cancelled;
        session.ProfileLines =
            SplitProfileText(DecryptProfileText(session.blowfish1, file->CipherText, password));
        if (ProfileLinesMatch(session.ProfileLines, file->CheckValue)) {
            session.ProfileLoaded = true;
            session.ProfilePassword = password;
            session.ProfileFilePath = defaultPath;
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

void CloseSaveOffer(ProfileSession& session, UserDialogs& dialogs, const QString& appDirectory,
                    const QString& defaultPath) {
    if (session.ProfileLoaded)
        return;
    if (ProfileText(session.ProfileLines).size() <= kLongestEmptyListText)
        return;
    if (dialogs.messageDlg(kSaveQuestion, DialogType::Confirmation, {DialogButton::Yes, DialogButton::No},
                           DialogButton::Yes) != DialogButton::Yes)
        return;
    QString password;
    if (!AskNewPassword(dialogs, password))
        return;
    session.ProfilePassword = password;

    QString path = defaultPath;
    if (QFileInfo::exists(defaultPath)) {
        QString name;
        if (!dialogs.inputQuery(kNewFileCaption, kNewFilePrompt, name))
            return;
        path = NamedProfilePath(appDirectory, name);
    }
    session.ProfileFilePath = path;
    session.SaveProfileFile();
}

} // namespace tarrowin
