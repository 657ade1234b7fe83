#include "profiles/ProfileFileLock.h"

#include "profiles/ProfileFileError.h"
#include "profiles/ProfileLocation.h"

#include "common/Path.h"
#include "common/Text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarrowin {

namespace {

// How long a write waits for another program's lock before giving up.
constexpr std::int64_t kLockWaitMs = 10000;
// Set by the tests alone, so that giving up is seen without the whole wait. It can only shorten
// the wait: a write never waits longer than kLockWaitMs.
constexpr char kLockWaitVariable[] = "TARROWIN_TEST_LOCK_WAIT_MS";
// How often a waiting write tries the lock again.
constexpr std::int64_t kLockTurnMs = 50;

std::int64_t LockWaitMs() {
    const char* value = std::getenv(kLockWaitVariable);
    if (value == nullptr || *value == '\0')
        return kLockWaitMs;
    char* end = nullptr;
    errno = 0;
    const long ms = std::strtol(value, &end, 0);
    const bool ok = errno == 0 && *end == '\0';
    return ok && ms >= 0 && ms < kLockWaitMs ? ms : kLockWaitMs;
}

std::u16string LockPathOf(std::u16string_view path, std::u16string_view suffix = u".lock") {
    // The lock file goes into the profile file's folder, which is made first where it may be.
    PrepareProfileFolder(path);
    return ProfileTargetPath(path) + std::u16string(suffix);
}

std::u16string Reason(int error) {
    return Utf16(std::strerror(error));
}

std::u16string OwnerOf(const std::string& name) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0)
        return u"unknown";
    if (const passwd* entry = ::getpwuid(st.st_uid))
        return Utf16(entry->pw_name);
    return u"user " + Number(st.st_uid);
}

// The lock file, made when missing (readable by everyone whatever the umask: it holds nothing, and
// a user must be able to lock with the one that root made in the user's folder). Opened for
// writing where this user may, since NFS locks exclusively only a file open for writing; else for
// reading, which the kernel's lock is content with: another user's lock file serves as well.
// Returns -1 with errno set when it cannot be opened.
int OpenLockFile(const std::string& name) {
    constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | kFlags, 0644);
        if (fd >= 0) {
            ::fchmod(fd, 0644);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
        fd = ::open(name.c_str(), O_RDWR | kFlags);
        if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
            fd = ::open(name.c_str(), O_RDONLY | kFlags);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        // Removed meanwhile (by an earlier version): made again.
    }
    return -1;
}

ProfileFileError CannotLock(std::u16string_view path, std::u16string_view why) {
    return ProfileFileError(ProfileFileProblem::WriteFailed, u"Cannot lock file \"" + std::u16string(path) +
                                                                 u"\" for writing: " + std::u16string(why));
}

// Why the lock file could not be opened, as the user is shown it.
std::u16string WhyNotOpened(const std::u16string& lockPath, int error) {
    const std::string name = NativePath(lockPath);
    struct stat st {};
    const bool exists = ::lstat(name.c_str(), &st) == 0;
    const std::u16string folder = AbsoluteFolder(lockPath);
    if (!exists && !IsFolder(folder))
        return u"its folder \"" + folder + u"\" does not exist";
    if (!exists && (error == EACCES || error == EPERM || error == EROFS))
        return u"no permission to make a file in \"" + folder + u"\"";
    if (exists && (error == EACCES || error == EPERM))
        return u"no permission to open its lock file \"" + lockPath + u"\" (owner: " + OwnerOf(name) + u")";
    return u"its lock file \"" + lockPath + u"\" cannot be opened: " + Reason(error);
}

// Takes the kernel's lock on the open lock file, calling wait(ms) between tries while another
// holder keeps it; wait sleeps that long or throws to give up.
void TakeLock(int fd, std::u16string_view path, const std::u16string& lockPath,
              const std::function<void(int ms)>& wait) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            // ENOLCK, say: an NFS mount without locking.
            throw CannotLock(path, u"its lock file \"" + lockPath + u"\" cannot be locked: " + Reason(errno));
        wait(static_cast<int>(kLockTurnMs));
    }
}

} // namespace

std::u16string ProfileTargetPath(std::u16string_view path) {
    std::u16string file(path);
    for (int depth = 0; depth < 64 && IsSymLink(file); ++depth)
        file = SymLinkTarget(file);
    return file;
}

ProfileFileLock::ProfileFileLock(std::u16string_view path) {
    const std::u16string lockPath = LockPathOf(path);
    lockFile_ = FileDescriptor(OpenLockFile(NativePath(lockPath)));
    if (!lockFile_.isOpen())
        throw CannotLock(path, WhyNotOpened(lockPath, errno));
    struct stat st {};
    if (::fstat(lockFile_.fd(), &st) == 0 && !S_ISREG(st.st_mode))
        throw CannotLock(path, u"its lock file \"" + lockPath + u"\" is not a regular file");

    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(LockWaitMs());
    TakeLock(lockFile_.fd(), path, lockPath, [&](int ms) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            throw ProfileFileError(ProfileFileProblem::Busy,
                                   u"\"" + std::u16string(path) +
                                       u"\" is being changed by another program; try again");
        std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(ms), deadline - now));
    });
}

OneTimeTurnLock::OneTimeTurnLock(std::u16string_view path, const std::function<void(int ms)>& wait) {
    const std::u16string lockPath = LockPathOf(path, u".onetime.lock");
    lockFile_ = FileDescriptor(OpenLockFile(NativePath(lockPath)));
    if (!lockFile_.isOpen())
        throw CannotLock(path, WhyNotOpened(lockPath, errno));
    TakeLock(lockFile_.fd(), path, lockPath, wait);
}

} // namespace tarrowin
