#include "support/LockFiles.h"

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

ScopedEnvironment ShortLockWait(int ms) {
    return ScopedEnvironment("TARROWIN_TEST_LOCK_WAIT_MS", QByteArray::number(ms));
}

} // namespace tarrowin::test
