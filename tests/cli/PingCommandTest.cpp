#include "CliRunner.h"
#include "cli/ExitCodes.h"
#include "support/TestNameServer.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <cstdlib>

#include <unistd.h>

using namespace tarrowin;
using namespace tarrowin::test;

namespace {

const QRegularExpression kLoopbackReply(QStringLiteral("^reply from 127\\.0\\.0\\.1 in \\d+ ms\\n$"));

TEST(PingCommandRoot, LoopbackReplies) {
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
TEST(PingCommandRoot, OutcomesInANetworkNamespace) {
    ExpectPingCases(
        {
            {"kernel answers nothing", "echo 1 > /proc/sys/net/ipv4/icmp_echo_ignore_all",
             "exec \"$KNOCK\" --ping 127.0.0.1", cli::NoReply, "no reply\n"},
            {"no ICMP socket allowed", ":",
             "exec capsh --drop=cap_net_raw -- -c 'exec \"$KNOCK\" --ping 127.0.0.1'", cli::NoIcmpSocket, ""},
            {"datagram socket allowed", "echo '0 2147483647' > /proc/sys/net/ipv4/ping_group_range",
             "exec capsh --drop=cap_net_raw -- -c 'exec \"$KNOCK\" --ping 127.0.0.1'", cli::Success,
             "reply from 127.0.0.1 in "},
        },
        PingFamily::IPv4);
}

// The knock and the probe read a host the same way: leading zeros are decimal, a trailing blank
// makes a name (which does not exist), an IPv4-mapped IPv6 address leads to its IPv4 address. A
// zone in the address is printed as it is, not taken for a placeholder of the line.
TEST(PingCommandRoot, ReadsAHostAsTheKnockDoes) {
    const NameTable names{{"flaky.test", {{}, {}, true}}};
    const std::string cli = kCliPath.toStdString();
    const std::string report = RunWithNameServer(names, [&cli](TestNameServer&) {
        if (std::system("ip addr add 177.0.0.1/32 dev lo") != 0)
            return std::string("SKIP: cannot add an address to lo");
        std::string text;
        for (const char* host : {"0177.0.0.1", "127.0.0.1 ", "::ffff:127.0.0.1"}) {
            text += host + std::string(": knock ") + RunToEnd({cli, "--no-auto-delay", host, "PKU9"}) + "\n";
            text += host + std::string(": ping ") + RunToEnd({cli, "--ping", host}) + "\n";
        }
        text += "::1%lo: ping " + RunToEnd({cli, "--ping", "::1%lo"}) + "\n";
        text += "flaky.test: knock " + RunToEnd({cli, "--no-auto-delay", "flaky.test", "PKU1"}) + "\n";
        text += "flaky.test: ping " + RunToEnd({cli, "--ping", "flaky.test"}) + "\n";
        return text;
    });
    if (report.rfind("SKIP: ", 0) == 0)
        GTEST_SKIP() << report.substr(6);
    const QRegularExpression expected(QRegularExpression::anchoredPattern(QStringLiteral(
        "0177.0.0.1: knock exit=0 out=\\[Send to Host:0177.0.0.1 [^\\]]*\\] err=\\[\\]\n"
        "0177.0.0.1: ping exit=0 out=\\[reply from 177.0.0.1 in \\d+ ms\n\\] err=\\[\\]\n"
        "127.0.0.1 : knock exit=2 out=\\[[^\\]]*\\] err=\\[tarrowin-knock: Host not found\n\\]\n"
        "127.0.0.1 : ping exit=2 out=\\[not resolved\n\\] err=\\[\\]\n"
        "::ffff:127.0.0.1: knock exit=0 out=\\[Send to Host:::ffff:127.0.0.1 [^\\]]*\\] err=\\[\\]\n"
        "::ffff:127.0.0.1: ping exit=0 out=\\[reply from 127.0.0.1 in \\d+ ms\n\\] err=\\[\\]\n"
        "::1%lo: ping exit=0 out=\\[reply from ::1 in \\d+ ms\n\\] err=\\[\\]\n"
        "flaky.test: knock exit=2 out=\\[[^\\]]*\\] "
        "err=\\[tarrowin-knock: cannot knock on 'flaky.test': temporary failure in name resolution\n\\]\n"
        "flaky.test: ping exit=2 out=\\[not resolved\n\\] err=\\[\\]\n")));
    EXPECT_TRUE(expected.match(QString::fromStdString(report)).hasMatch()) << report;
}

} // namespace
