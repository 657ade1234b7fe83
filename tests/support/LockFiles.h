#pragma once

#include "support/ScopedEnvironment.h"

#include <QByteArray>
#include <QString>
#include <QSysInfo>

#include <sys/types.h>

namespace tarrowin::test {

// A lock file as earlier versions left it (QLockFile's format): process id, program, host name,
// machine id, boot id, one a line.
QByteArray LockContent(qint64 pid, const QByteArray& host = QSysInfo::machineHostName().toUtf8(),
                       const QByteArray& bootId = QSysInfo::bootUniqueId(),
                       const QByteArray& machineId = QSysInfo::machineUniqueId());

// The id of a process that has ended.
pid_t EndedProcess();

// Holds the lock of the profile file at path, as another writer does, while it lives: the kernel's
// lock on "<path>.lock" (made when missing). held() tells whether it could be taken at once.
class HeldLock {
public:
    explicit HeldLock(const QString& path);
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
bool LockIsFree(const QString& path);

// Shortens the wait of a write for another program's lock to ms, for this process and the
// programs it starts, while it lives.
ScopedEnvironment ShortLockWait(int ms);

} // namespace tarrowin::test
