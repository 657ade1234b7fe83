#pragma once

#include <QString>

namespace tarrowin {

// The folder that holds the profile files: the default one and the names typed at the close-time
// offer. The build chooses it (TARROWIN_PROFILE_DIR): beside the executable (AppDirectory()), or
// the user's data folder, for an installed program whose own folder is not writable.

// The executable's directory, ending with "/".
QString AppDirectory();
// "knock.klf" in ProfileDirectory(): beside the executable or in the user's data folder, as the
// program was built.
QString DefaultProfilePath();

// $XDG_DATA_HOME/tarrowin/, or ~/.local/share/tarrowin/ when XDG_DATA_HOME is unset, empty or not
// an absolute path (freedesktop.org's base directory rules ignore a relative one). Ends with "/".
QString UserDataProfileDirectory();

// The folder of this build, ending with "/".
QString ProfileDirectory();

// To be called before a profile file is written at path. When the file goes directly into
// ProfileDirectory() and that folder is missing, creates it, and any missing parent, readable by
// its owner only (0700). Other folders are the caller's: a missing one makes the save fail.
// Checks the folder as CheckProfileFolder does, before and after. Throws ProfileFileError when
// the folder cannot be made or is not safe.
void PrepareProfileFolder(const QString& path);

// To be called before a profile file at path is read or written. When the file goes directly into
// the user's data folder (UserDataProfileDirectory()), that folder must be this user's alone, as
// ssh wants of ~/.ssh: reached through no symbolic link that another user than this one or root
// owns, and, where it exists, a folder owned by this user that nobody else may write to. Otherwise
// another user who made it first could lock every write out or swap the profile file. Throws
// ProfileFileError (UnsafeFolder) saying what is wrong and what to do.
void CheckProfileFolder(const QString& path);

} // namespace tarrowin
