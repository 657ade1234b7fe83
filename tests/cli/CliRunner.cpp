/*
 * Runs a program as a child process and hands back its exit code and both output streams, then
 * builds on that to check ping cases. The setup and the run of a case become one shell script,
 * started through ip in a network namespace made for that case. The script finds the program
 * through the KNOCK environment variable, which the child inherits.
 */
#include "CliRunner.h"
#include "support_qt/QtBridge.h"

#include "cli/ExitCodes.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <unistd.h>

namespace tarrowin::test {

CliResult RunProgramWithInput(const QString& program, const QStringList& args, const QByteArray& input,
                              int timeoutMs) {
    QProcess process;
    process.start(program, args);
    CliResult result;
    const bool started = process.waitForStarted();
    if (started) {
        process.write(input);
        // Closing the channel gives the child an end of input, without which one that reads to the
        // end would wait until the timeout.
        process.closeWriteChannel();
    }
    if (!started || !process.waitForFinished(timeoutMs)) {
        ADD_FAILURE() << program.toStdString() << " did not run to its end";
        process.kill();
        process.waitForFinished();
        return result;
    }
    // A crash is reported as -1, which no normal exit yields, since those lie in 0 to 255.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

void ExpectPingCases(const std::vector<PingCase>& cases, PingFamily family) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a network namespace";
    constexpr int kNoIPv6 = 99;
    qputenv("KNOCK", kCliPath.toLocal8Bit());
    for (const PingCase& c : cases) {
        SCOPED_TRACE(c.name);
        QString script = QStringLiteral("%1 && %2").arg(QLatin1String(c.setup), QLatin1String(c.run));
        // The braces group without a subshell, so a missing ::1 ends the whole script with 99
        // before the setup runs.
        if (family == PingFamily::IPv6)
            script = QStringLiteral("{ ip -6 addr show dev lo | grep -q ::1 || exit %1; } && ").arg(kNoIPv6) +
                     script;
        const NetworkNamespace network;
        // The skip returns from this function, so the cases after this one are not run either.
        if (!network.ready())
            GTEST_SKIP() << network.problem();
        const CliResult r = RunProgram(QStringLiteral("ip"),
                                       NamespaceExec(network, QStringLiteral("/bin/sh"), {"-c", script}));
        if (family == PingFamily::IPv6 && r.exitCode == kNoIPv6)
            GTEST_SKIP() << "no IPv6 on the loopback of a new network namespace";
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        EXPECT_TRUE(r.out.startsWith(c.outStart)) << r.out.toStdString();
        if (c.exitCode == cli::NoIcmpSocket) {
            EXPECT_TRUE(r.out.isEmpty());
            EXPECT_TRUE(r.err.contains("ping_group_range")) << r.err.toStdString();
        }
    }
}

} // namespace tarrowin::test
