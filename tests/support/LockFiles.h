#pragma once

#include "support/ScopedEnvironment.h"
#include "support/TestText.h"

#include <cstdint>
#include <string>

#include <sys/types.h>

namespace tarrowin::test {

// This machine's host name, machine id and boot id, as earlier versions wrote them in a lock file.
std::string HostName();
std::string MachineId();
std::string BootId();

// A lock file as earlier versions left it (QLockFile's format): process id, program, host name,
// machine id, boot id, one a line.
std::string LockContent(std::int64_t pid, const std::string& host = HostName(),
                        const std::string& bootId = BootId(), const std::string& machineId = MachineId());

// The id of a process that has ended.
pid_t EndedProcess();

// Holds the lock of the profile file at path, as another writer does, while it lives: the kernel's
// lock on "<path>.lock" (made when missing). held() tells whether it could be taken at once.
class HeldLock {
public:
    explicit HeldLock(const AnyText& path);
    ~HeldLock();
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    bool held() const { return held_; }
    void release();

private:
    int fd_ = -1;
    bool held_ = false;
};

// Whether nobody holds the lock of the profile file at path right now (it is taken and let go).
bool LockIsFree(const AnyText& path);

// Shortens the wait of a write for another program's lock to ms, for this process and the
// programs it starts, while it lives.
ScopedEnvironment ShortLockWait(int ms);

} // namespace tarrowin::test
