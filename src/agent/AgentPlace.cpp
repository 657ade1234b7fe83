/*
 * Works out where the socket of a profile file's agent lies. AgentProfilePath brings a path to one
 * resolved spelling, and AgentSocketPath hashes that spelling into a file name below the runtime
 * folder. Equal spellings give equal names, so two processes of one user with the same runtime
 * folder find the same socket without telling each other.
 */
#include "agent/AgentPlace.h"

#include "common/Exception.h"
#include "common/Path.h"
#include "common/Text.h"

#include <nettle/sha2.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace tarrowin {

namespace {

// Where the agent of a folder's user may keep its socket: the user's own folder, closed to others.
void CheckOwnFolder(const std::string& folder, std::u16string_view what) {
    // lstat does not follow a link, so a symbolic link in the folder's place fails the directory
    // test below.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        throw Exception(std::u16string(what) + u" " + PathText(folder) + u" cannot be used: " +
                        Utf16(std::strerror(errno)));
    // 077 picks the group's and others' bits: 0700 passes, while 0750 leaves 050 and is refused.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        throw Exception(std::u16string(what) + u" " + PathText(folder) +
                        u" is not a folder of this user's own that only it can enter (mode 0700)");
}

std::string RuntimeFolder() {
    // An empty or relative value counts as unset. An absolute one that fails the check throws; it
    // does not fall back to /run/user.
    if (const char* set = std::getenv("XDG_RUNTIME_DIR"); set && *set == '/') {
        CheckOwnFolder(set, u"The runtime folder");
        return set;
    }
    const std::string session = "/run/user/" + std::to_string(::geteuid());
    struct stat st {};
    if (::lstat(session.c_str(), &st) != 0)
        throw Exception(u"No runtime folder for the agent: XDG_RUNTIME_DIR is not set and " + PathText(session) +
                        u" does not exist (a login session makes it)");
    CheckOwnFolder(session, u"The runtime folder");
    return session;
}

} // namespace

std::u16string AgentProfilePath(std::u16string_view path) {
    const std::string native = NativePath(AbsolutePath(path));
    char resolved[PATH_MAX];
    if (::realpath(native.c_str(), resolved))
        return PathText(resolved);
    // realpath fails when the file does not exist yet, so only its folder is resolved: with /link
    // pointing to /data, /link/a becomes /data/a.
    const std::u16string absolute = AbsolutePath(path);
    const std::string folder = NativePath(AbsoluteFolder(absolute));
    if (::realpath(folder.c_str(), resolved)) {
        const std::u16string base = PathText(resolved);
        // The root folder already ends with a slash and gets no second one.
        return base + (base.ends_with(u'/') ? u"" : u"/") + FileName(absolute);
    }
    return absolute;
}

std::string AgentSocketPath(std::u16string_view profilePath, bool create) {
    const std::string folder = RuntimeFolder() + "/tarrowin";
    // A folder left from an earlier run is fine here; the check below judges whose it is. Without
    // create, a missing folder makes that check throw.
    if (create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw Exception(u"Cannot make the agent's folder " + PathText(folder) + u": " +
                        Utf16(std::strerror(errno)));
    CheckOwnFolder(folder, u"The agent's folder");
    // The path is hashed as given, so an unresolved spelling would lead to another socket.
    const std::string bytes = NativePath(profilePath);
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    static const char kHex[] = "0123456789abcdef";
    std::string name = folder + "/agent-";
    // Twelve digest bytes give 24 hex digits, so the name's length does not depend on the profile
    // path's.
    for (int i = 0; i < 12; ++i) {
        name += kHex[digest[i] >> 4];
        name += kHex[digest[i] & 15];
    }
    return name;
}

} // namespace tarrowin
