#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace tarrowin::test {

// The whole content of a file; empty when it cannot be read.
QByteArray ReadBytes(const QString& path);

// Replaces the whole content of a file; fails the test when that cannot be done.
void WriteBytes(const QString& path, const QByteArray& bytes);

// The permission bits of a file (with set-id and sticky bits); fails the test when it cannot be seen.
mode_t PermissionBits(const QString& path);

} // namespace tarrowin::test
