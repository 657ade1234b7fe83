#include "CliRunner.h"
#include "cli/ExitCodes.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <unistd.h>

using namespace tarrowin;
using namespace tarrowin::test;

namespace {

const QRegularExpression kLoopbackReply(QStringLiteral("^reply from 127\\.0\\.0\\.1 in \\d+ ms\\n$"));

TEST(PingCommand, LoopbackReplies) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for an ICMP socket";
    const CliResult r = RunCli({"--ping", "127.0.0.1"});
    EXPECT_EQ(r.exitCode, cli::Success) << r.err.toStdString();
    EXPECT_TRUE(kLoopbackReply.match(QString::fromLatin1(r.out)).hasMatch()) << r.out.toStdString();
    EXPECT_TRUE(r.err.isEmpty());
}

TEST(PingCommand, EmptyHostIsNotResolved) {
    // An empty name fails in the local resolver, without asking a name server.
    const CliResult r = RunCli({"--ping", ""});
    EXPECT_EQ(r.exitCode, cli::NotResolved);
    EXPECT_EQ(r.out, "not resolved\n");
}

TEST(PingCommand, WantsExactlyOneHost) {
    for (const QStringList& args : {QStringList{"--ping"}, QStringList{"--ping", "127.0.0.1", "extra"}}) {
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.exitCode, cli::Usage) << args.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
}

TEST(PingCommand, HelpListsIt) {
    const CliResult r = RunCli({"--help"});
    EXPECT_TRUE(r.out.contains("\n       tarrowin-knock --ping [-4|-6] HOST\n")) << r.out.toStdString();
}

// In a network namespace of the test's own (only lo, brought up), with ICMP set up per case.
TEST(PingCommand, OutcomesInANetworkNamespace) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a network namespace";
    const struct {
        const char* name;
        const char* setup;
        const char* run;
        int exitCode;
        const char* outStart;
    } cases[] = {
        {"kernel answers nothing", "echo 1 > /proc/sys/net/ipv4/icmp_echo_ignore_all",
         "exec \"$KNOCK\" --ping 127.0.0.1", cli::NoReply, "no reply\n"},
        {"no ICMP socket allowed", ":",
         "exec capsh --drop=cap_net_raw -- -c 'exec \"$KNOCK\" --ping 127.0.0.1'", cli::NoIcmpSocket, ""},
        {"datagram socket allowed", "echo '0 2147483647' > /proc/sys/net/ipv4/ping_group_range",
         "exec capsh --drop=cap_net_raw -- -c 'exec \"$KNOCK\" --ping 127.0.0.1'", cli::Success,
         "reply from 127.0.0.1 in "},
    };
    qputenv("KNOCK", kCliPath.toLocal8Bit());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString inner = QStringLiteral("ip link set lo up && %1 && %2").arg(c.setup, c.run);
        inner.replace(QStringLiteral("'"), QStringLiteral("'\\''"));
        const CliResult r = RunProgram(QStringLiteral("/bin/sh"),
                                       {"-c", QStringLiteral("exec unshare --net sh -c '%1'").arg(inner)});
        if (r.err.contains("unshare failed"))
            GTEST_SKIP() << "cannot make a network namespace here";
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        EXPECT_TRUE(r.out.startsWith(c.outStart)) << r.out.toStdString();
        if (c.exitCode == cli::NoIcmpSocket) {
            EXPECT_TRUE(r.out.isEmpty());
            EXPECT_TRUE(r.err.contains("ping_group_range")) << r.err.toStdString();
        }
    }
}

} // namespace
