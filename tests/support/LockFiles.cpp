/*
 * Supplies what tests of lock files need: this machine's identity, the text of a lock file, the id
 * of an ended process, and a real flock on "<path>.lock". HeldLock ties the lock to its
 * descriptor, so closing that frees it, and LockIsFree uses a short-lived HeldLock as its probe.
 */
#include "support/LockFiles.h"

#include <fstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarrowin::test {

namespace {

// The first line of a file, empty when there is none.
std::string FirstLine(const char* path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

} // namespace

std::string HostName() {
    // The zeroed array and the size less one keep a terminating zero even when the name is cut
    // off.
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

std::string MachineId() {
    std::string id = FirstLine("/etc/machine-id");
    return id.empty() ? FirstLine("/var/lib/dbus/machine-id") : id;
}

std::string BootId() {
    return FirstLine("/proc/sys/kernel/random/boot_id");
}

std::string LockContent(std::int64_t pid, const std::string& host, const std::string& bootId,
                        const std::string& machineId) {
    return std::to_string(pid) + "\ntarrowin-knock\n" + host + '\n' + machineId + '\n' + bootId + '\n';
}

pid_t EndedProcess() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    // The child has been reaped, so the id names no process until the system gives it out again.
    return child;
}

HeldLock::HeldLock(const AnyText& path)
    : fd_(::open(Utf8(path.value + u".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644)) {
    // LOCK_NB makes a taken lock fail at once. flock belongs to the open file, so a second
    // HeldLock is refused even within the same process.
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
}

HeldLock::~HeldLock() {
    release();
}

void HeldLock::release() {
    if (fd_ >= 0)
        ::close(fd_);
    // The -1 makes a second release, such as the destructor's, do nothing.
    fd_ = -1;
    held_ = false;
}

bool LockIsFree(const AnyText& path) {
    return HeldLock(path).held();
}

ScopedEnvironment ShortLockWait(int ms) {
    return ScopedEnvironment("TARROWIN_TEST_LOCK_WAIT_MS", std::to_string(ms));
}

} // namespace tarrowin::test
