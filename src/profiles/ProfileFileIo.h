#pragma once

// Reading and writing the bytes of a profile file.

#include <optional>
#include <string>
#include <string_view>

namespace tarrowin {

// The bytes of the file at path (symlinks followed), nothing when there is no file. Only a regular
// file of at most kMaxProfileFileSize bytes is read; anything else throws ProfileFileError without
// blocking (a FIFO or a device is never read).
std::optional<std::string> ReadProfileFileBytes(std::u16string_view path);

// Writes bytes as the file at path (symlinks followed), replacing it only once the new content is
// complete and on the disk (the old file stays whole when anything fails, a full disk included):
// the new content goes into an unnamed temporary file in the same folder, which is given a name
// of the program's own (".<file>.tarrowin-save-" and six letters or digits) and renamed over the
// file; where the file system has no unnamed temporary files, a file of that name is written. No
// other file is ever made or removed. A new file is readable and writable by its owner only, from
// before its first byte; a file that is replaced (replacing: there was one when it was read) keeps
// its permissions, and, written by root, its owner and group. Throws ProfileFileError
// (WriteFailed) with a message for the user.
void WriteProfileFileBytes(std::u16string_view path, const std::string& bytes, bool replacing);

// Removes what writes of the file at path left beside it when they were killed between naming
// their new file and renaming it: files named as WriteProfileFileBytes names them, and only
// regular files of this user. Every other file stays, whatever its name and age. To be called under
// the file's lock, when no write of it is under way.
void RemoveLeftoverSaveFiles(std::u16string_view path);

} // namespace tarrowin
