#pragma once

#include "common/FileDescriptor.h"

#include <functional>
#include <string>
#include <string_view>

namespace tarrowin {

// The exclusive lock on a profile file for one read-modify-write: the kernel's lock (flock) on the
// lock file "<file>.lock" beside the file a write ends up in. The lock file is made when missing
// and never removed, and what it holds is never looked at, so one that an earlier version left is
// used as it is. The kernel lets go of the lock as soon as its holder ends, however it ends, and
// keeps it for a holder that stalls: no lock is ever left over, none is ever taken from a live
// writer. On NFS the lock is the server's (NFSv4, or v3 with lockd). Another writer is waited for,
// up to 10 seconds (less when the environment variable TARROWIN_TEST_LOCK_WAIT_MS, which tests
// set, asks for fewer milliseconds). Throws ProfileFileError: Busy when the lock stays taken,
// WriteFailed when the lock file cannot be made, opened or locked.
class ProfileFileLock {
public:
    // path: the profile file (symlinks are followed, so that every name of one file shares one lock).
    explicit ProfileFileLock(std::u16string_view path);
    ProfileFileLock(const ProfileFileLock&) = delete;
    ProfileFileLock& operator=(const ProfileFileLock&) = delete;

private:
    FileDescriptor lockFile_; // the lock goes with it
};

// The turn of a knock on a one-time door of a profile file, from the choice of its sequence to the
// end of its door wait: the door takes only its next sequence, so two knocks at once would spoil
// each other. One turn for every one-time door of the file: the kernel's lock on
// "<file>.onetime.lock", the same kind as ProfileFileLock's. While another knock holds it, wait(ms)
// is called, which sleeps that long or throws to give up. Throws ProfileFileError (WriteFailed)
// when the lock file cannot be made, opened or locked.
class OneTimeTurnLock {
public:
    OneTimeTurnLock(std::u16string_view path, const std::function<void(int ms)>& wait);
    OneTimeTurnLock(const OneTimeTurnLock&) = delete;
    OneTimeTurnLock& operator=(const OneTimeTurnLock&) = delete;

private:
    FileDescriptor lockFile_;
};

// The file a write to path ends up in: symlinks followed, as the save follows them.
std::u16string ProfileTargetPath(std::u16string_view path);

} // namespace tarrowin
