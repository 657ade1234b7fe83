#include "profiles/ProfileStore.h"

#include "profiles/ProfileLocation.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <algorithm>
#include <cstdlib>

namespace tarrowin {

namespace {

// How long a write waits for another program's lock before giving up.
constexpr int kLockWaitMs = 10000;

// Tells whether the file changed since it was last read or written (by this program or another);
// nothing here is against an attacker, who could write the file at will. BLAKE2b hashes a large
// file in under half the time SHA-256 takes, and runs at every unlock.
std::optional<QByteArray> Digest(const std::optional<QByteArray>& bytes) {
    if (!bytes)
        return std::nullopt;
    return QCryptographicHash::hash(*bytes, QCryptographicHash::Blake2b_256);
}

// The file a write ends up in: symlinks are followed, as the save follows them, so that every
// name of one file shares one lock.
QString TargetPath(const QString& path) {
    QFileInfo info(path);
    for (int depth = 0; depth < 64 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    return info.filePath();
}

// The lock file's name; the profile folder is made first, since the lock file goes into it.
QString LockPath(const QString& path) {
    PrepareProfileFolder(path);
    return TargetPath(path) + QStringLiteral(".lock");
}

// QLockFile writes its owner into the lock file as soon as it makes it. One that names no owner
// this long after it was last written was left empty or garbled (a crash, a full disk) and would
// otherwise lock the profile file out for good.
constexpr qint64 kOwnerlessLockMs = 5000;
// How often a waiting write looks at the lock file again.
constexpr qint64 kLockTurnMs = 250;

// The exclusive lock on a profile file for one read-modify-write.
class ProfileFileLock {
public:
    explicit ProfileFileLock(const QString& path) : path_(LockPath(path)), lock_(path_) {
        // Only a lock whose process is gone is stale: a slow write is never broken into.
        lock_.setStaleLockTime(0);
        // In short turns, so that a lock naming no owner is taken over as soon as it is old enough.
        const QDeadlineTimer deadline(kLockWaitMs);
        bool locked = lock_.tryLock(0);
        while (!locked && lock_.error() == QLockFile::LockFailedError && !deadline.hasExpired()) {
            removeIfOwnerless();
            locked = lock_.tryLock(static_cast<int>(std::min<qint64>(kLockTurnMs, deadline.remainingTime())));
        }
        if (locked)
            return;
        if (lock_.error() == QLockFile::LockFailedError) {
            qint64 pid = 0;
            QString host, program;
            const QString holder = lock_.getLockInfo(&pid, &host, &program)
                                       ? QStringLiteral(" (%1, process %2)").arg(program).arg(pid)
                                       : QString();
            throw ProfileFileError(
                ProfileFileProblem::Busy,
                QStringLiteral("\"%1\" is being changed by another program%2; try again").arg(path, holder));
        }
        // The lock file could not be made: say where, since the profile file itself is not touched.
        const QFileInfo folder(QFileInfo(TargetPath(path)).absolutePath());
        QString why;
        if (!folder.isDir())
            why = QStringLiteral(": its folder \"%1\" does not exist").arg(folder.filePath());
        else if (lock_.error() == QLockFile::PermissionError)
            why = QStringLiteral(": no permission to make a file in \"%1\"").arg(folder.filePath());
        throw ProfileFileError(ProfileFileProblem::WriteFailed,
                               QStringLiteral("Cannot lock file \"%1\" for writing%2").arg(path, why));
    }

private:
    bool ownerless() const {
        qint64 pid = 0;
        QString host, program;
        if (lock_.getLockInfo(&pid, &host, &program))
            return false;
        // A time in the future (a clock set back) counts as old, as QLockFile counts it.
        const QFileInfo info(path_);
        return info.exists() &&
               std::abs(info.lastModified().msecsTo(QDateTime::currentDateTime())) >= kOwnerlessLockMs;
    }

    // As QLockFile removes a stale lock: under a second lock, looking again inside it, so that two
    // programs taking over one lock file never remove the new lock of the other.
    void removeIfOwnerless() {
        if (!ownerless())
            return;
        QLockFile removal(path_ + QStringLiteral(".rmlock"));
        if (removal.tryLock(0) && ownerless())
            lock_.removeStaleLockFile();
    }

    QString path_;
    QLockFile lock_;
};

ProfileFileError ChangedElsewhere(const QString& path, const char* why) {
    return ProfileFileError(ProfileFileProblem::Changed,
                            QStringLiteral("\"%1\" was changed by another program %2; nothing was written")
                                .arg(path, QLatin1String(why)));
}

} // namespace

void ApplyProfileChanges(QStringList& lines, const QList<ProfileChange>& changes) {
    for (const ProfileChange& change : changes) {
        switch (change.kind) {
        case ProfileChange::Kind::AppendNew:
            if (lines.contains(change.line))
                break;
            [[fallthrough]];
        case ProfileChange::Kind::Append:
            lines.append(change.line);
            break;
        case ProfileChange::Kind::Remove:
            lines.removeOne(change.line);
            break;
        }
    }
}

bool ProfileStore::load(const QString& path) {
    clear();
    path_ = path;
    std::optional<QByteArray> bytes = ReadProfileFileBytes(path);
    seen_ = Digest(bytes);
    loaded_ = bytes ? ParseProfileFile(std::move(*bytes), path) : std::nullopt;
    return loaded_.has_value();
}

bool ProfileStore::unlock(const QString& password) {
    if (!loaded_)
        return false;
    bool asWritten = false;
    std::optional<QStringList> lines = UnlockProfileContent(cipher_, *loaded_, password, &asWritten);
    if (!lines)
        return false;
    lines_ = std::move(*lines);
    asWritten_ = asWritten;
    password_ = password;
    bound_ = true;
    loaded_.reset();
    return true;
}

void ProfileStore::bindNew(const QString& password) {
    lines_.clear();
    asWritten_ = false;
    password_ = password;
    bound_ = true;
    loaded_.reset();
}

void ProfileStore::clear() {
    bound_ = false;
    path_.clear();
    password_.fill(QChar(0xFF));
    password_.clear();
    lines_.clear();
    asWritten_ = false;
    seen_.reset();
    loaded_.reset();
}

void ProfileStore::commit(const QList<ProfileChange>& changes) {
    if (!bound_)
        throw Exception(QStringLiteral("No profile file is bound"));
    const ProfileFileLock lock(path_);
    const std::optional<QByteArray> current = ReadProfileFileBytes(path_);
    // A file that is gone takes this store's list again; one that changed gives its own.
    QStringList lines = lines_;
    // What the file holds, when known to be exactly those lines as a save writes them.
    QStringList theirs;
    const QStringList* written = asWritten_ ? &lines_ : nullptr;
    if (current && Digest(current) != seen_) {
        written = nullptr;
        const std::optional<TProfileFileContent> content = ParseProfileFile(*current, path_);
        if (content) {
            bool asWritten = false;
            std::optional<QStringList> unlocked =
                UnlockProfileContent(cipher_, *content, password_, &asWritten);
            if (!unlocked)
                throw ChangedElsewhere(path_, "and no longer unlocks with this password");
            theirs = std::move(*unlocked);
            lines = theirs;
            if (asWritten)
                written = &theirs;
        } else {
            lines.clear();
        }
    }
    ApplyProfileChanges(lines, changes);
    seen_ = Digest(SaveProfileFile(cipher_, lines, password_, path_, current, written));
    lines_ = std::move(lines);
    asWritten_ = true;
}

void ProfileStore::append(const QStringList& newLines) {
    QList<ProfileChange> changes;
    changes.reserve(newLines.size());
    for (const QString& line : newLines)
        changes.append(ProfileChange::Append(line));
    commit(changes);
}

void ProfileStore::replace(const QStringList& newLines) {
    if (!bound_)
        throw Exception(QStringLiteral("No profile file is bound"));
    const ProfileFileLock lock(path_);
    const std::optional<QByteArray> current = ReadProfileFileBytes(path_);
    if (Digest(current) != seen_)
        throw ChangedElsewhere(path_, "meanwhile");
    seen_ =
        Digest(SaveProfileFile(cipher_, newLines, password_, path_, current, asWritten_ ? &lines_ : nullptr));
    lines_ = newLines;
    asWritten_ = true;
}

} // namespace tarrowin
