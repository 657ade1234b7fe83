#pragma once

#include <QString>

namespace tarrowin {

// The folder that holds the profile files: the default one and the names typed at the close-time
// offer. The build chooses it (TARROWIN_PROFILE_DIR): beside the executable (AppDirectory()), or
// the user's data folder, for an installed program whose own folder is not writable.

// $XDG_DATA_HOME/tarrowin/, or ~/.local/share/tarrowin/ when XDG_DATA_HOME is unset, empty or not
// an absolute path (freedesktop.org's base directory rules ignore a relative one). Ends with "/".
QString UserDataProfileDirectory();

// The folder of this build, ending with "/".
QString ProfileDirectory();

// To be called before a profile file is written at path. When the file goes directly into
// ProfileDirectory() and that folder is missing, creates it, and any missing parent, readable by
// its owner only (0700). Other folders are the caller's: a missing one makes the save fail.
// Throws Exception when the folder cannot be made.
void PrepareProfileFolder(const QString& path);

} // namespace tarrowin
