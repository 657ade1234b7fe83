#pragma once

#include "support/ScopedEnvironment.h"

#include <QByteArray>
#include <QString>
#include <QSysInfo>

#include <sys/types.h>

namespace tarrowin::test {

// A profile file's lock file as QLockFile writes it: process id, program, host name, machine id,
// boot id, one a line.
QByteArray LockContent(qint64 pid, const QByteArray& host = QSysInfo::machineHostName().toUtf8(),
                       const QByteArray& bootId = QSysInfo::bootUniqueId(),
                       const QByteArray& machineId = QSysInfo::machineUniqueId());

// The id of a process that has ended.
pid_t EndedProcess();

// Shortens the wait of a write for another program's lock to ms, for this process and the
// programs it starts, while it lives.
ScopedEnvironment ShortLockWait(int ms);

} // namespace tarrowin::test
