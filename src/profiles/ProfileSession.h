#pragma once

#include "common/UserDialogs.h"
#include "profiles/ProfileStore.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrowin {

// The profile list and its binding to a profile file, for one run of a front end.
struct ProfileSession {
    // The list as the user sees it.
    TextList ProfileLines;
    bool ProfileLoaded = false;
    // The bound file; while ProfileLoaded, every change goes to it at once.
    ProfileStore Store;
    // Changes to the bound file whose write failed; they are written with the next change or at
    // SaveProfileFile().
    std::vector<ProfileChange> UnsavedChanges;

    const SecretText& ProfilePassword() const { return Store.password(); }
    const std::u16string& ProfileFilePath() const { return Store.path(); }

    // Appends an entry line; while a file is bound it is written at once. Throws
    // ProfileFileError when the write fails: the line stays in the list, unsaved; but a line that
    // would make the file larger than a file may be (TooLarge) is not added at all, bound or not.
    void AddProfile(const std::u16string& line);
    // Removes the entry at index, the same way.
    void RemoveProfile(std::size_t index);
    // Takes the next sequence of the one-time door at index (OneTimeSequences.h) and records it as
    // used before anything is sent: in the bound file, under its lock, with the unsaved changes
    // (the first entry of that name there), else in the list. Returns its tokens; nothing when
    // none is left. Throws ProfileFileError when the write fails (nothing is to be sent then).
    std::optional<std::u16string> TakeOneTimeSequence(std::size_t index);
    // Writes the unsaved changes to the bound file, merged with what the file holds now; the list
    // then shows the file's entries. Throws ProfileFileError; the changes stay unsaved.
    void SaveProfileFile();
    bool HasUnsavedChanges() const { return ProfileLoaded && !UnsavedChanges.empty(); }
    // Back to an empty list with no file bound.
    void Reset();
};

enum class UnlockOutcome {
    NoFile,     // no usable default file: nothing asked
    Unlocked,   // the right password: the list is filled and the file bound
    Cancelled,  // Cancel at the password prompt
    StartEmpty, // wrong password, then OK
    Exit,       // wrong password, then Cancel: the program is to end
};

// The start-up unlock of the file at defaultPath. Throws Exception when the file cannot be read or
// is not a profile file.
UnlockOutcome StartupUnlock(ProfileSession& session, UserDialogs& dialogs, std::u16string_view defaultPath);

// The profile file a name typed at the close-time offer stands for: name + ".klf" in appDirectory.
// Throws Exception when the name is empty or holds a path separator, so that it cannot leave the
// folder or make a hidden ".klf".
std::u16string NamedProfilePath(std::u16string_view appDirectory, std::u16string_view name);

// The close-time save offer. False when the window is to stay open (the user went back to it);
// throws Exception when the write fails (the close is then abandoned too).
// appDirectory ends with "/"; defaultPath is the default profile file inside it.
bool CloseSaveOffer(ProfileSession& session, UserDialogs& dialogs, std::u16string_view appDirectory,
                    std::u16string_view defaultPath);

} // namespace tarrowin
