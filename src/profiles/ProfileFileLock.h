#pragma once

#include <QLockFile>
#include <QString>

namespace tarrowin {

// The exclusive lock on a profile file for one read-modify-write: the lock file "<file>.lock"
// beside the file a write ends up in, in QLockFile's format. A lock file that no running writer
// holds is taken over, whoever owns it, as long as the folder lets this user remove it: one naming
// a process of this machine that has ended (or ran before the last boot) at once; one naming
// another host once it is older than any write takes; one naming no owner once it is a few seconds
// old. A live writer is waited for, up to 10 seconds (less when the environment variable
// TARROWIN_TEST_LOCK_WAIT_MS, which tests set, asks for fewer milliseconds). Throws
// ProfileFileError: Busy when the lock stays taken or a left-over lock file cannot be removed,
// WriteFailed when no lock file can be made.
class ProfileFileLock {
public:
    // path: the profile file (symlinks are followed, so that every name of one file shares one lock).
    explicit ProfileFileLock(const QString& path);
    ProfileFileLock(const ProfileFileLock&) = delete;
    ProfileFileLock& operator=(const ProfileFileLock&) = delete;

private:
    QString lockPath_;
    QLockFile lock_;
};

// The file a write to path ends up in: symlinks followed, as the save follows them.
QString ProfileTargetPath(const QString& path);

} // namespace tarrowin
