#pragma once

#include <QByteArray>
#include <QStringList>

namespace tarrowin::test {

inline const QString kCliPath = QStringLiteral(TARROWIN_BINARY_DIR "/src/tarrowin-knock");

struct CliResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end (killed after the timeout, failing the test).
CliResult RunProgram(const QString& program, const QStringList& args, int timeoutMs = 60000);

// Runs the built tarrowin-knock in the same way.
inline CliResult RunCli(const QStringList& args, int timeoutMs = 60000) {
    return RunProgram(kCliPath, args, timeoutMs);
}

} // namespace tarrowin::test
