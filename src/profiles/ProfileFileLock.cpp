#include "profiles/ProfileFileLock.h"

#include "profiles/ProfileFileError.h"
#include "profiles/ProfileLocation.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarrowin {

namespace {

// How long a write waits for another program's lock before giving up.
constexpr qint64 kLockWaitMs = 10000;
// Set by the tests alone, so that giving up is seen without the whole wait. It can only shorten
// the wait: a write never waits longer than kLockWaitMs.
constexpr char kLockWaitVariable[] = "TARROWIN_TEST_LOCK_WAIT_MS";
// How often a waiting write looks at the lock file again.
constexpr qint64 kLockTurnMs = 250;
// QLockFile writes its owner into the lock file as soon as it makes it. One that names no owner
// this long after it was last written was left empty or garbled (a crash, a full disk).
constexpr qint64 kOwnerlessLockMs = 5000;
// Longer than any write takes (the largest file is written in a few seconds): a lock naming
// another host (a container, a renamed machine), whose process cannot be asked about, or one
// that cannot be read, is left over once it is this old.
constexpr qint64 kUnknownOwnerLockMs = 60000;
// The removal lock is held for one look at the lock file and its removal: one older than this was
// left by a writer killed in between.
constexpr qint64 kRemovalLockMs = 2000;

struct LockOwner {
    qint64 pid = 0;
    QString program;
    QString host;
    QByteArray machineId;
    QByteArray bootId;
};

// A lock file as found: which file it is (so that a removal takes only the file judged), who owns
// it, how old it is and what it says.
struct LockFileState {
    dev_t device = 0;
    ino_t inode = 0;
    uid_t user = 0;
    qint64 ageMs = 0;
    bool readable = false;
    std::optional<LockOwner> owner; // nothing: empty or garbled
};

qint64 AgeMs(const struct stat& st) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const qint64 ms = (qint64(now.tv_sec) - qint64(st.st_mtim.tv_sec)) * 1000 +
                      (qint64(now.tv_nsec) - qint64(st.st_mtim.tv_nsec)) / 1000000;
    // A time in the future (a clock set back) counts as old, as QLockFile counts it.
    return ms < 0 ? -ms : ms;
}

// A text read from a lock file, fit for a message on a terminal: anyone who may write in the
// folder may write the lock file too.
QString Shown(QString text) {
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control)
            c = u'?';
    return text;
}

// QLockFile's content: process id, program name, host name, machine id, boot id, one a line.
std::optional<LockOwner> ParseOwner(const QByteArray& content) {
    const QList<QByteArray> lines = content.split('\n');
    if (lines.size() < 4) // three lines, each ended
        return std::nullopt;
    bool ok = false;
    LockOwner owner;
    owner.pid = lines.at(0).toLongLong(&ok);
    if (!ok || owner.pid <= 0)
        return std::nullopt;
    owner.program = QString::fromUtf8(lines.at(1));
    owner.host = QString::fromUtf8(lines.at(2));
    owner.machineId = lines.value(3);
    owner.bootId = lines.value(4);
    return owner;
}

std::optional<LockFileState> Inspect(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0)
        return std::nullopt;
    LockFileState state;
    state.device = st.st_dev;
    state.inode = st.st_ino;
    state.user = st.st_uid;
    state.ageMs = AgeMs(st);
    if (!S_ISREG(st.st_mode))
        return state; // not readable as a lock: judged by its age
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return state;
    char buffer[4096];
    ssize_t n;
    do
        n = ::read(fd, buffer, sizeof buffer);
    while (n < 0 && errno == EINTR);
    struct stat opened {};
    const bool same = ::fstat(fd, &opened) == 0 && opened.st_ino == st.st_ino && opened.st_dev == st.st_dev;
    ::close(fd);
    if (n < 0 || !same)
        return state;
    state.readable = true;
    state.owner = ParseOwner(QByteArray(buffer, n));
    return state;
}

bool ProcessEnded(qint64 pid) {
    // EPERM: it runs, as another user.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Whether no running writer can hold the lock file any more: its process has ended, or the lock
// is older than what a writer of its kind can take (ownerlessMs for one naming no owner,
// unknownOwnerMs for one whose process cannot be asked).
bool Stale(const LockFileState& state, qint64 ownerlessMs, qint64 unknownOwnerMs) {
    if (!state.readable)
        return state.ageMs >= unknownOwnerMs;
    if (!state.owner)
        return state.ageMs >= ownerlessMs;
    const LockOwner& owner = *state.owner;
    if (!owner.host.isEmpty() && owner.host != QSysInfo::machineHostName())
        return state.ageMs >= unknownOwnerMs;
    // A process id of an earlier boot of this machine may belong to anything now.
    if (!owner.bootId.isEmpty() && owner.machineId == QSysInfo::machineUniqueId() &&
        owner.bootId != QSysInfo::bootUniqueId())
        return true;
    return ProcessEnded(owner.pid);
}

QString UserName(uid_t uid) {
    if (const passwd* entry = ::getpwuid(uid))
        return QString::fromLocal8Bit(entry->pw_name);
    return QStringLiteral("user %1").arg(uid);
}

bool SameFile(const QString& path, dev_t device, ino_t inode) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && st.st_dev == device &&
           st.st_ino == inode;
}

QByteArray OwnerContent() {
    return QByteArray::number(QCoreApplication::applicationPid()) + '\n' +
           QCoreApplication::applicationName().toUtf8() + '\n' + QSysInfo::machineHostName().toUtf8() + '\n' +
           QSysInfo::machineUniqueId() + '\n' + QSysInfo::bootUniqueId() + '\n';
}

ProfileFileError CannotRemove(const QString& profilePath, const QString& lockPath, uid_t user, int error) {
    const QString owner = UserName(user);
    return ProfileFileError(
        ProfileFileProblem::Busy,
        QStringLiteral("\"%1\" is locked by the lock file \"%2\" (owner: %3), which no running program "
                       "holds, but it cannot be removed: %4. Remove that file as %3 or as the owner of "
                       "its folder, then try again")
            .arg(profilePath, lockPath, owner, QString::fromLocal8Bit(std::strerror(error))));
}

// "<lock>.rmlock", taken while a left-over lock file is looked at again and removed, so that two
// programs taking over one lock file never remove the new lock of the other. QLockFile takes the
// same name to remove a stale lock of its own. A removal lock is held only for a moment: one older
// than kRemovalLockMs, or naming an ended process, is taken over too.
class RemovalLock {
public:
    // lockPath, lockOwner: the lock file to be removed, for the message when that cannot be.
    RemovalLock(const QString& profilePath, const QString& lockPath, uid_t lockOwner)
        : path_(lockPath + QStringLiteral(".rmlock")) {
        const QByteArray name = QFile::encodeName(path_);
        for (int attempt = 0; attempt < 2 && !held_; ++attempt) {
            const int fd = ::open(name.constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
            if (fd >= 0) {
                const QByteArray content = OwnerContent();
                struct stat st {};
                held_ = ::fstat(fd, &st) == 0;
                device_ = st.st_dev;
                inode_ = st.st_ino;
                // Written for QLockFile's sake, which then sees a live owner; a short write only
                // makes it look ownerless, which is judged by age.
                [[maybe_unused]] const ssize_t written = ::write(fd, content.constData(), content.size());
                ::close(fd);
                return;
            }
            if (errno != EEXIST)
                throw CannotRemove(profilePath, lockPath, lockOwner, errno);
            const std::optional<LockFileState> other = Inspect(path_);
            if (!other)
                continue; // gone meanwhile
            if (other->ageMs < kRemovalLockMs && !Stale(*other, kRemovalLockMs, kRemovalLockMs))
                return;
            if (!SameFile(path_, other->device, other->inode))
                continue;
            if (::unlink(name.constData()) != 0 && errno != ENOENT)
                throw CannotRemove(profilePath, path_, other->user, errno);
        }
    }
    ~RemovalLock() {
        if (held_ && SameFile(path_, device_, inode_))
            ::unlink(QFile::encodeName(path_).constData());
    }
    RemovalLock(const RemovalLock&) = delete;
    RemovalLock& operator=(const RemovalLock&) = delete;
    bool held() const { return held_; }

private:
    QString path_;
    bool held_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// Removes the lock file when no running writer holds it, looking again under the removal lock.
void RemoveIfStale(const QString& profilePath, const QString& lockPath) {
    const std::optional<LockFileState> seen = Inspect(lockPath);
    if (!seen || !Stale(*seen, kOwnerlessLockMs, kUnknownOwnerLockMs))
        return;
    const RemovalLock removal(profilePath, lockPath, seen->user);
    if (!removal.held())
        return;
    const std::optional<LockFileState> again = Inspect(lockPath);
    if (!again || again->device != seen->device || again->inode != seen->inode ||
        !Stale(*again, kOwnerlessLockMs, kUnknownOwnerLockMs))
        return;
    if (::unlink(QFile::encodeName(lockPath).constData()) != 0 && errno != ENOENT)
        throw CannotRemove(profilePath, lockPath, again->user, errno);
}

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

} // namespace

QString ProfileTargetPath(const QString& path) {
    QFileInfo info(path);
    for (int depth = 0; depth < 64 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    return info.filePath();
}

ProfileFileLock::ProfileFileLock(const QString& path) : lockPath_(LockPathOf(path)), lock_(lockPath_) {
    // Staleness is judged below, not by QLockFile's age rule: a slow write is never broken into.
    lock_.setStaleLockTime(0);
    const QDeadlineTimer deadline(LockWaitMs());
    bool locked = lock_.tryLock(0);
    while (!locked && lock_.error() == QLockFile::LockFailedError && !deadline.hasExpired()) {
        RemoveIfStale(path, lockPath_);
        locked = lock_.tryLock(0);
        if (!locked)
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::min<qint64>(kLockTurnMs, deadline.remainingTime())));
    }
    if (!locked)
        locked = lock_.tryLock(0);
    if (locked)
        return;
    if (lock_.error() == QLockFile::LockFailedError) {
        QString holder;
        if (const std::optional<LockFileState> state = Inspect(lockPath_); state && state->owner) {
            const LockOwner& owner = *state->owner;
            holder = owner.host.isEmpty() || owner.host == QSysInfo::machineHostName()
                         ? QStringLiteral(" (%1, process %2)")
                               .arg(Shown(owner.program), QString::number(owner.pid))
                         : QStringLiteral(" (%1, process %2 on %3)")
                               .arg(Shown(owner.program), QString::number(owner.pid), Shown(owner.host));
        }
        throw ProfileFileError(
            ProfileFileProblem::Busy,
            QStringLiteral("\"%1\" is being changed by another program%2; try again").arg(path, holder));
    }
    // The lock file could not be made: say where, since the profile file itself is not touched.
    const QFileInfo folder(QFileInfo(lockPath_).absolutePath());
    QString why;
    if (!folder.isDir())
        why = QStringLiteral(": its folder \"%1\" does not exist").arg(folder.filePath());
    else if (lock_.error() == QLockFile::PermissionError)
        why = QStringLiteral(": no permission to make a file in \"%1\"").arg(folder.filePath());
    throw ProfileFileError(ProfileFileProblem::WriteFailed,
                           QStringLiteral("Cannot lock file \"%1\" for writing%2").arg(path, why));
}

} // namespace tarrowin
