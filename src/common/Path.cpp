/*
 * Works on paths as UTF-16 text and converts them to bytes only for system calls. CleanPath is
 * pure text work; AbsolutePath puts the current folder in front and cleans the result, and
 * AbsoluteFolder and SymLinkTarget build on both. The queries at the end ask the file system and
 * report a failed call as false or an empty text, while the folder functions fall back to another
 * folder.
 */
#include "common/Path.h"

#include "common/Text.h"

#include <climits>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace tarrowin {

std::string NativePath(std::u16string_view path) {
    return Utf8(path);
}

std::u16string PathText(std::string_view native) {
    return Utf16(native);
}

// Symlinks are not looked up, so "link/.." becomes the folder that holds the link, not the parent
// of its target.
std::u16string CleanPath(std::u16string_view path) {
    if (path.empty())
        return {};
    const bool absolute = path.front() == u'/';
    std::vector<std::u16string_view> parts;
    // start may equal the size: after a trailing "/" one last empty part is read and dropped.
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find(u'/', start);
        if (end == path.npos)
            end = path.size();
        const std::u16string_view part = path.substr(start, end - start);
        if (part == u"..") {
            // A ".." takes back a named part, is dropped at the root, and is kept at the front of
            // a relative path: "/a/../../b" gives "/b", "a/../../b" gives "../b".
            if (!parts.empty() && parts.back() != u"..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
        } else if (!part.empty() && part != u".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::u16string clean = absolute ? u"/" : u"";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            clean += u'/';
        clean += parts[i];
    }
    // A relative path whose parts all cancel out, such as "a/..", is the current folder.
    return clean.empty() ? u"." : clean;
}

namespace {

std::u16string CurrentFolder() {
    std::string buffer(PATH_MAX, '\0');
    // getcwd fails, for example, when the current folder has been deleted; the root then stands
    // in.
    if (::getcwd(buffer.data(), buffer.size()) == nullptr)
        return u"/";
    // Cuts the buffer at the terminator getcwd wrote.
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return PathText(buffer);
}

bool Stat(std::u16string_view path, struct stat& st) {
    return ::stat(NativePath(path).c_str(), &st) == 0;
}

} // namespace

std::u16string AbsolutePath(std::u16string_view path) {
    std::u16string full;
    if (path.empty() || path.front() != u'/')
        full = CurrentFolder();
    // An empty path and "." both mean the current folder itself, without a "/" added.
    if (!path.empty() && path != u".") {
        if (!full.empty() && full.back() != u'/')
            full += u'/';
        full += path;
    }
    // The steps below would make "//" of it, since CleanPath keeps the root's slash and the folder
    // mark adds another.
    if (full == u"/")
        return full;
    // Noted before CleanPath, which drops the slash.
    const bool folder = !full.empty() && full.back() == u'/';
    std::u16string clean = CleanPath(full);
    if (folder)
        clean += u'/';
    return clean;
}

std::u16string AbsoluteFolder(std::u16string_view path) {
    const std::u16string full = AbsolutePath(path);
    // With the current folder "/home/u", "docs" gives "/home/u" but "docs/" gives "/home/u/docs",
    // because AbsolutePath keeps the trailing slash.
    const std::size_t slash = full.rfind(u'/');
    if (slash == 0 || slash == full.npos)
        return u"/";
    return full.substr(0, slash);
}

std::u16string FileName(std::u16string_view path) {
    const std::size_t slash = path.rfind(u'/');
    return std::u16string(slash == path.npos ? path : path.substr(slash + 1));
}

bool Exists(std::u16string_view path) {
    struct stat st {};
    // stat follows links, so a link whose target is gone does not exist here, though IsSymLink is
    // true for it.
    return Stat(path, st);
}

bool IsFile(std::u16string_view path) {
    struct stat st {};
    return Stat(path, st) && S_ISREG(st.st_mode);
}

bool IsFolder(std::u16string_view path) {
    struct stat st {};
    return Stat(path, st) && S_ISDIR(st.st_mode);
}

bool IsSymLink(std::u16string_view path) {
    struct stat st {};
    return ::lstat(NativePath(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::u16string SymLinkTarget(std::u16string_view path) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(NativePath(path).c_str(), target, sizeof target);
    // readlink cuts a long target without an error, so a full buffer counts as failure.
    if (n <= 0 || n == sizeof target)
        return {};
    const std::u16string to = PathText(std::string_view(target, static_cast<std::size_t>(n)));
    if (to.front() == u'/')
        return CleanPath(to);
    // A relative target starts from the link's folder: "/a/b/link" to "../c" gives "/a/c".
    return CleanPath(AbsoluteFolder(path) + u"/" + to);
}

std::u16string ExecutableFolder() {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return CurrentFolder();
    // readlink writes no terminator, so the length comes from n.
    const std::string exe(self, static_cast<std::size_t>(n));
    // At least one character is kept, so a program directly in the root gives "/".
    return PathText(exe.substr(0, std::max<std::size_t>(exe.rfind('/'), 1)));
}

} // namespace tarrowin
