#pragma once

#include <string>
#include <string_view>

// File paths as texts: names in the file system are UTF-8 bytes, the locale's encoding.
namespace tarrowin {

// The bytes a path is given to the system as.
std::string NativePath(std::u16string_view path);
// A path the system gave, as text (each byte of an invalid sequence becomes U+FFFD).
std::u16string PathText(std::string_view native);

// The path with "." and empty components dropped, ".." taken back where there is a component to
// take back, and no "/" at the end (but for "/" itself).
std::u16string CleanPath(std::u16string_view path);
// The path made absolute (on the current folder) and clean; a path that ends with "/" keeps it.
std::u16string AbsolutePath(std::u16string_view path);
// The folder of the absolute path, without "/" at its end (but for "/").
std::u16string AbsoluteFolder(std::u16string_view path);
// The part after the last "/".
std::u16string FileName(std::u16string_view path);

// What is at a path, symlinks followed (IsSymLink: the path itself).
bool Exists(std::u16string_view path);
bool IsFile(std::u16string_view path);
bool IsFolder(std::u16string_view path);
bool IsSymLink(std::u16string_view path);
// The target of a symbolic link as an absolute, clean path; empty when path is no link.
std::u16string SymLinkTarget(std::u16string_view path);

// The folder of the running executable (/proc/self/exe), without "/" at its end.
std::u16string ExecutableFolder();

} // namespace tarrowin
