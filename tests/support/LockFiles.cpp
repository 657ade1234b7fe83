#include "support/LockFiles.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarrowin::test {

QByteArray LockContent(qint64 pid, const QByteArray& host, const QByteArray& bootId,
                       const QByteArray& machineId) {
    return QByteArray::number(pid) + "\ntarrowin-knock\n" + host + '\n' + machineId + '\n' + bootId + '\n';
}

pid_t EndedProcess() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

HeldLock::HeldLock(const QString& path)
    : fd_(::open(QFile::encodeName(path + QStringLiteral(".lock")).constData(),
                 O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644)) {
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
}

HeldLock::~HeldLock() {
    release();
}

void HeldLock::release() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    held_ = false;
}

bool LockIsFree(const QString& path) {
    return HeldLock(path).held();
}

ScopedEnvironment ShortLockWait(int ms) {
    return ScopedEnvironment("TARROWIN_TEST_LOCK_WAIT_MS", QByteArray::number(ms));
}

} // namespace tarrowin::test
