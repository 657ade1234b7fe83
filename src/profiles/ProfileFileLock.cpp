#include "profiles/ProfileFileLock.h"

#include "profiles/ProfileFileError.h"
#include "profiles/ProfileLocation.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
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
constexpr qint64 kLockWaitMs = 10000;
// Set by the tests alone, so that giving up is seen without the whole wait. It can only shorten
// the wait: a write never waits longer than kLockWaitMs.
constexpr char kLockWaitVariable[] = "TARROWIN_TEST_LOCK_WAIT_MS";
// How often a waiting write tries the lock again.
constexpr qint64 kLockTurnMs = 50;

qint64 LockWaitMs() {
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue(kLockWaitVariable, &ok);
    return ok && ms >= 0 && ms < kLockWaitMs ? ms : kLockWaitMs;
}

QString LockPathOf(const QString& path) {
    // The lock file goes into the profile file's folder, which is made first where it may be.
    PrepareProfileFolder(path);
    return ProfileTargetPath(path) + QStringLiteral(".lock");
}

QString Reason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString OwnerOf(const QByteArray& name) {
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0)
        return QStringLiteral("unknown");
    if (const passwd* entry = ::getpwuid(st.st_uid))
        return QString::fromLocal8Bit(entry->pw_name);
    return QStringLiteral("user %1").arg(st.st_uid);
}

// The lock file, made when missing (readable by everyone whatever the umask: it holds nothing, and
// a user must be able to lock with the one that root made in the user's folder). Opened for
// writing where this user may, since NFS locks exclusively only a file open for writing; else for
// reading, which the kernel's lock is content with: another user's lock file serves as well.
// Returns -1 with errno set when it cannot be opened.
int OpenLockFile(const QByteArray& name) {
    constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | kFlags, 0644);
        if (fd >= 0) {
            ::fchmod(fd, 0644);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
        fd = ::open(name.constData(), O_RDWR | kFlags);
        if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
            fd = ::open(name.constData(), O_RDONLY | kFlags);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        // Removed meanwhile (by an earlier version): made again.
    }
    return -1;
}

ProfileFileError CannotLock(const QString& path, const QString& why) {
    return ProfileFileError(ProfileFileProblem::WriteFailed,
                            QStringLiteral("Cannot lock file \"%1\" for writing: %2").arg(path, why));
}

// Why the lock file could not be opened, as the user is shown it.
QString WhyNotOpened(const QString& lockPath, int error) {
    const QByteArray name = QFile::encodeName(lockPath);
    struct stat st {};
    const bool exists = ::lstat(name.constData(), &st) == 0;
    const QString folder = QFileInfo(lockPath).absolutePath();
    if (!exists && !QFileInfo(folder).isDir())
        return QStringLiteral("its folder \"%1\" does not exist").arg(folder);
    if (!exists && (error == EACCES || error == EPERM || error == EROFS))
        return QStringLiteral("no permission to make a file in \"%1\"").arg(folder);
    if (exists && (error == EACCES || error == EPERM))
        return QStringLiteral("no permission to open its lock file \"%1\" (owner: %2)")
            .arg(lockPath, OwnerOf(name));
    return QStringLiteral("its lock file \"%1\" cannot be opened: %2").arg(lockPath, Reason(error));
}

} // namespace

QString ProfileTargetPath(const QString& path) {
    QFileInfo info(path);
    for (int depth = 0; depth < 64 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    return info.filePath();
}

ProfileFileLock::ProfileFileLock(const QString& path) {
    const QString lockPath = LockPathOf(path);
    lockFile_ = FileDescriptor(OpenLockFile(QFile::encodeName(lockPath)));
    if (!lockFile_.isOpen())
        throw CannotLock(path, WhyNotOpened(lockPath, errno));
    struct stat st {};
    if (::fstat(lockFile_.fd(), &st) == 0 && !S_ISREG(st.st_mode))
        throw CannotLock(path, QStringLiteral("its lock file \"%1\" is not a regular file").arg(lockPath));

    const QDeadlineTimer deadline(LockWaitMs());
    for (;;) {
        if (::flock(lockFile_.fd(), LOCK_EX | LOCK_NB) == 0)
            return;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            // ENOLCK, say: an NFS mount without locking.
            throw CannotLock(
                path,
                QStringLiteral("its lock file \"%1\" cannot be locked: %2").arg(lockPath, Reason(errno)));
        if (deadline.hasExpired())
            throw ProfileFileError(
                ProfileFileProblem::Busy,
                QStringLiteral("\"%1\" is being changed by another program; try again").arg(path));
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::min<qint64>(kLockTurnMs, deadline.remainingTime())));
    }
}

} // namespace tarrowin
