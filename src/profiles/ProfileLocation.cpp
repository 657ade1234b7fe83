/*
 * Decides which folder holds the profile file and whether that folder may be used. The folder is
 * either the program's own or one below the user's data directory, by a process-wide setting that
 * is read anew on each request. The user data folder is checked by following its path link by link
 * and then looking at the owner and mode of what it leads to. Preparing a folder for a write runs
 * that check, makes the folder if it is the missing default one, and checks again.
 */
#include "profiles/ProfileLocation.h"

#include "common/Path.h"
#include "common/Text.h"
#include "profiles/ProfileFileError.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarrowin {

namespace {

std::atomic<ProfileFolderKind> g_kind{ProfileFolderKind::App};

std::u16string WithSlash(const std::u16string& folder) {
    return !folder.empty() && folder.back() == u'/' ? folder : folder + u'/';
}

// The folder of a path as Qt's file information gives it: the path as given without its last
// component, or "." for a bare name.
std::u16string ParentOf(const std::u16string& path) {
    const std::size_t slash = path.rfind(u'/');
    if (slash == path.npos)
        return u".";
    return slash == 0 ? u"/" : path.substr(0, slash);
}

// Makes folder and its missing parents with mode 0700 (narrowed further by the umask).
void MakeOwnerOnlyPath(const std::u16string& folder) {
    // Collected from the innermost folder outwards but put in front each time, so that parents are
    // made before their children: with only "/x" present, "/x/a/b" gives "/x/a", then "/x/a/b".
    std::deque<std::u16string> missing;
    for (std::u16string f = CleanPath(folder); !Exists(f); f = ParentOf(f))
        missing.push_front(f);
    for (const std::u16string& f : missing) {
        // EEXIST is no failure, as another process may make the same folder between the look and
        // this call.
        if (::mkdir(NativePath(f).c_str(), S_IRWXU) != 0 && errno != EEXIST) {
            // Taken before the message is built, since later calls may change errno.
            const std::u16string reason = Utf16(std::strerror(errno));
            throw ProfileFileError(ProfileFileProblem::WriteFailed,
                                   u"Cannot create folder \"" + f + u"\". " + reason);
        }
    }
}

// A user id without an entry in the user database is still named, by its number.
std::u16string UserName(uid_t uid) {
    if (const passwd* entry = ::getpwuid(uid))
        return Utf16(entry->pw_name) + u" (" + Number(uid) + u")";
    return u"user " + Number(uid);
}

ProfileFileError UnsafeFolder(const std::u16string& folder, const std::u16string& why,
                              const std::u16string& remedy) {
    return ProfileFileError(ProfileFileProblem::UnsafeFolder, u"The data folder \"" + folder +
                                                                  u"\" is not safe to use: " + why + u". " +
                                                                  remedy);
}

// Ends the remedies below, each of which opens with its own first choice and a comma.
constexpr std::u16string_view kOwnFolder = u"or set XDG_DATA_HOME to a folder of your own";

// Follows an absolute path component by component as the kernel does, refusing a symbolic link
// owned by neither this user nor root. Returns the path with every link resolved; from the first
// component that does not exist on, the rest is kept as it is.
std::u16string ResolveTrusted(const std::u16string& folder) {
    TextList split = Split(folder, u'/', true);
    std::deque<std::u16string> pending(split.begin(), split.end());
    std::u16string resolved; // empty: "/"
    // The link count runs over the whole walk, not per component, so links that lead in a circle
    // end in an error.
    for (int links = 0; !pending.empty();) {
        const std::u16string part = pending.front();
        pending.pop_front();
        if (part == u".")
            continue;
        if (part == u"..") {
            const std::size_t slash = resolved.rfind(u'/');
            // Cuts the path already resolved, so ".." after a link leads to the parent of the
            // link's target, as in the kernel. At the root it stays at the root.
            resolved.resize(slash == resolved.npos ? 0 : slash);
            continue;
        }
        const std::u16string next = resolved + u'/' + part;
        const std::string name = NativePath(next);
        struct stat st {};
        // lstat looks at the link itself; stat would report the owner of its target.
        if (::lstat(name.c_str(), &st) != 0) {
            // next already holds the resolved part, so joining it with the components still
            // pending gives the full path.
            pending.push_front(next);
            return Join(TextList(pending.begin(), pending.end()), u"/");
        }
        if (!S_ISLNK(st.st_mode)) {
            resolved = next;
            continue;
        }
        if (st.st_uid != ::geteuid() && st.st_uid != 0)
            throw UnsafeFolder(folder,
                               u"\"" + next + u"\" is a symbolic link owned by " + UserName(st.st_uid) +
                                   u", who could point it anywhere",
                               u"Remove the link, " + std::u16string(kOwnFolder));
        char target[PATH_MAX];
        const ssize_t n = ::readlink(name.c_str(), target, sizeof target);
        // A target that fills the buffer may have been cut short, so it is refused too. Forty
        // links are followed; the next one fails.
        if (n < 0 || n == sizeof target || ++links > 40)
            throw UnsafeFolder(folder, u"the symbolic link \"" + next + u"\" cannot be followed",
                               u"Mend the link, " + std::u16string(kOwnFolder));
        const std::u16string to = PathText(std::string_view(target, static_cast<std::size_t>(n)));
        // An absolute target starts again from the root. A relative one goes on from resolved,
        // which is still the folder that holds the link.
        if (to.starts_with(u'/'))
            resolved.clear();
        const TextList toParts = Split(to, u'/', true);
        // The target's parts go before what is left: for "/a/l/d" with l pointing to "b/c",
        // resolved is "/a" and b, c, d are pending. They are walked like any others, so links
        // inside a target are checked as well.
        pending.insert(pending.begin(), toParts.begin(), toParts.end());
    }
    return resolved.empty() ? u"/" : resolved;
}

// Errors name the folder as it was asked for, while owner and mode are those of the resolved one.
void CheckUserDataFolder(const std::u16string& folder) {
    const std::u16string real = ResolveTrusted(folder);
    struct stat st {};
    if (::stat(NativePath(real).c_str(), &st) != 0)
        return; // made by the first save, the user's own
    if (!S_ISDIR(st.st_mode))
        throw UnsafeFolder(folder, u"it is not a folder",
                           u"Remove or rename it, " + std::u16string(kOwnFolder));
    if (st.st_uid != ::geteuid())
        throw UnsafeFolder(
            folder, u"it is owned by " + UserName(st.st_uid) + u", not by you, " + UserName(::geteuid()),
            u"Remove or rename it, " + std::u16string(kOwnFolder));
    // Mode 0775 is refused for its group write bit; 0755 passes, as reading by others is not
    // looked at here.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        throw UnsafeFolder(folder, u"others may write to it (mode " + Digits(st.st_mode & 07777, 8, 4) + u")",
                           u"Make it yours alone (chmod go-w \"" + real + u"\")");
}

std::u16string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0')
        return u"/";
    return CleanPath(PathText(home));
}

} // namespace

void SetProfileFolderKind(ProfileFolderKind kind) noexcept {
    g_kind = kind;
}

std::u16string AppDirectory() {
    return ExecutableFolder() + u"/";
}

std::u16string DefaultProfilePath() {
    return ProfileDirectory() + u"knock.klf";
}

// A relative XDG_DATA_HOME is ignored like an unset or empty one, so the result does not depend on
// the working directory. With HOME "/home/u" the fallback is "/home/u/.local/share/tarrowin/".
std::u16string UserDataProfileDirectory() {
    const char* value = std::getenv("XDG_DATA_HOME");
    std::u16string base = value ? PathText(value) : std::u16string();
    if (base.empty() || base.front() != u'/')
        base = HomeFolder() + u"/.local/share";
    return WithSlash(CleanPath(base)) + u"tarrowin/";
}

std::u16string ProfileDirectory() {
    return g_kind == ProfileFolderKind::Xdg ? UserDataProfileDirectory() : AppDirectory();
}

// Only the current default folder is ever made; a missing folder of any other path is left
// missing. The first check comes before anything is created, so a refused link on the way leads to
// no new folders.
void PrepareProfileFolder(std::u16string_view path) {
    CheckProfileFolder(path);
    const std::u16string folder = AbsoluteFolder(path);
    if (CleanPath(folder) == CleanPath(ProfileDirectory()) && !Exists(folder)) {
        MakeOwnerOnlyPath(folder);
        // Another user may have made it first.
        CheckProfileFolder(path);
    }
}

// The check goes by the path and not by the chosen folder kind: a file in the user data folder is
// checked even when the program's own folder is the default, and other folders pass unchecked.
void CheckProfileFolder(std::u16string_view path) {
    const std::u16string folder = CleanPath(AbsoluteFolder(path));
    if (folder == CleanPath(UserDataProfileDirectory()))
        CheckUserDataFolder(folder);
}

} // namespace tarrowin
