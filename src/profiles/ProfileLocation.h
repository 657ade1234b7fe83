#pragma once

#include <string>
#include <string_view>

namespace tarrowin {

// The folder that holds the profile files: the default one and the names typed at the close-time
// offer. A program chooses it at its start: beside the executable (AppDirectory(), the default),
// or the user's data folder, for an installed program whose own folder is not writable.
enum class ProfileFolderKind { App, Xdg };
void SetProfileFolderKind(ProfileFolderKind kind) noexcept;

// The executable's directory, ending with "/".
std::u16string AppDirectory();
// "knock.klf" in ProfileDirectory().
std::u16string DefaultProfilePath();

// $XDG_DATA_HOME/tarrowin/, or ~/.local/share/tarrowin/ when XDG_DATA_HOME is unset, empty or not
// an absolute path (freedesktop.org's base directory rules ignore a relative one). Ends with "/".
std::u16string UserDataProfileDirectory();

// The folder of the kind chosen, ending with "/".
std::u16string ProfileDirectory();

// To be called before a profile file is written at path. When the file goes directly into
// ProfileDirectory() and that folder is missing, creates it, and any missing parent, readable by
// its owner only (0700). Other folders are the caller's: a missing one makes the save fail.
// Checks the folder as CheckProfileFolder does, before and after. Throws ProfileFileError when
// the folder cannot be made or is not safe.
void PrepareProfileFolder(std::u16string_view path);

// To be called before a profile file at path is read or written. When the file goes directly into
// the user's data folder (UserDataProfileDirectory()), that folder must be this user's alone, as
// ssh wants of ~/.ssh: reached through no symbolic link that another user than this one or root
// owns, and, where it exists, a folder owned by this user that nobody else may write to. Otherwise
// another user who made it first could lock every write out or swap the profile file. Throws
// ProfileFileError (UnsafeFolder) saying what is wrong and what to do.
void CheckProfileFolder(std::u16string_view path);

} // namespace tarrowin
