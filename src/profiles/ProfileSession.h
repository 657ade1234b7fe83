#pragma once

#include "common/UserDialogs.h"
#include "profiles/crypto/BlowfishCipher.h"

#include <QString>
#include <QStringList>

namespace tarrowin {

// The profile list and its binding to a profile file, for one run of a front end.
struct ProfileSession {
    QStringList ProfileLines;
    bool ProfileLoaded = false;
    QString ProfilePassword;
    QString ProfileFilePath;
    TBlowfish blowfish1;

    // Writes ProfileLines to ProfileFilePath under ProfilePassword; throws Exception on failure.
    void SaveProfileFile();
};

enum class UnlockOutcome {
    NoFile,     // no usable default file: nothing asked
    Unlocked,   // the right password: the list is filled and the file bound
    Cancelled,  // Cancel at the password prompt
    StartEmpty, // wrong password, then OK
    Exit,       // wrong password, then Cancel: the program is to end
};

// The start-up unlock of the file at defaultPath. Throws Exception when the file cannot be read.
UnlockOutcome StartupUnlock(ProfileSession& session, UserDialogs& dialogs, const QString& defaultPath);

// The profile file a name typed at the close-time offer stands for: name + ".klf" in appDirectory.
// Throws Exception when the name holds a path separator, so that it cannot leave the folder.
QString NamedProfilePath(const QString& appDirectory, const QString& name);

// The close-time save offer. Throws Exception when the write fails (the close is then abandoned).
// appDirectory ends with "/"; defaultPath is the default profile file inside it.
void CloseSaveOffer(ProfileSession& session, UserDialogs& dialogs, const QString& appDirectory,
                    const QString& defaultPath);

} // namespace tarrowin
