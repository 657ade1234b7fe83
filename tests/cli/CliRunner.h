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

// Runs a program to its end (killed after the timeout, failing the test), with `input` as its
// whole standard input (a pipe, so not a terminal).
CliResult RunProgramWithInput(const QString& program, const QStringList& args, const QByteArray& input,
                              int timeoutMs = 60000);

inline CliResult RunProgram(const QString& program, const QStringList& args, int timeoutMs = 60000) {
    return RunProgramWithInput(program, args, {}, timeoutMs);
}

// Runs the built tarrowin-knock in the same way.
inline CliResult RunCli(const QStringList& args, int timeoutMs = 60000) {
    return RunProgram(kCliPath, args, timeoutMs);
}

// The user another user's files belong to in the tests that need one (running as root).
inline constexpr unsigned kNobody = 65534;

// Runs a program as the user and group nobody, with no supplementary groups (setpriv, as root).
inline CliResult RunAsNobody(const QString& program, const QStringList& args, const QByteArray& input = {}) {
    return RunProgramWithInput(
        QStringLiteral("/usr/bin/setpriv"),
        QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", program} + args, input);
}

} // namespace tarrowin::test
