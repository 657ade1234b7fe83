#pragma once

#include "support/NetworkNamespace.h"

#include <QByteArray>
#include <QStringList>

#include <vector>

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

// A run of --ping in a network namespace of its own, whose ICMP is set up by a shell command first.
struct PingCase {
    const char* name;
    const char* setup; // shell commands run before, in the namespace
    const char* run;   // the run, "$KNOCK" standing for tarrowin-knock
    int exitCode;
    const char* outStart;
};

enum class PingFamily { IPv4, IPv6 };

// Runs each case in a namespace of its own and checks its exit code and output; skips the test
// where no namespace can be made, or (IPv6) where its loopback has no ::1.
void ExpectPingCases(const std::vector<PingCase>& cases, PingFamily family);

} // namespace tarrowin::test
