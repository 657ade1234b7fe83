#pragma once

#include "support/TestText.h"

#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace tarrowin::test {

// The whole content of a file; empty when it cannot be read.
std::string ReadBytes(const AnyText& path);

// Replaces the whole content of a file; fails the test when that cannot be done.
void WriteBytes(const AnyText& path, std::string_view bytes);

// The permission bits of a file (with set-id and sticky bits); fails the test when it cannot be seen.
mode_t PermissionBits(const AnyText& path);

// Whether something is at path (symlinks followed).
bool FileExists(const AnyText& path);

// Makes a folder (readable and writable by everyone the umask allows); false when it cannot.
bool MakeFolder(const AnyText& path);
// Makes a symbolic link at link to target; false when it cannot.
bool MakeSymLink(const AnyText& target, const AnyText& link);

// The names in a folder, sorted, "." and ".." left out (hidden ones included); with filesOnly,
// only the regular files.
std::vector<std::string> FolderEntries(const AnyText& folder, bool filesOnly = false);

} // namespace tarrowin::test
