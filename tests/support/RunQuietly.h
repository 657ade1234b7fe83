#pragma once

#include <QString>
#include <QStringList>

namespace tarrowin::test {

// Runs a program to its end (at most 30 seconds), its output dropped: its exit code, or -1 when it
// did not end by itself.
int RunQuietly(const QString& program, const QStringList& args);

} // namespace tarrowin::test
