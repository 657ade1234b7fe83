// The knock options of tarrowin-knock: IPv6 hosts, -4/-6, --verify with --retries, --ping over
// ICMPv6, and names from a name server of the test's own.
#include "CliRunner.h"
#include "cli/ExitCodes.h"
#include "support/LoopbackTcpListener.h"
#include "support/LoopbackUdpReceiver.h"
#include "support/TestNameServer.h"
#include "support_qt/QtBridge.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <unistd.h>

using namespace tarrowin;
using namespace tarrowin::test;

namespace {

// This is a macro because GTEST_SKIP returns from the function it stands in: inside a helper
// function it would end only the helper, and the test would run on without ::1.
#define SKIP_WITHOUT_IPV6_LOOPBACK()                                                                         \
    if (!HaveIPv6Loopback()) {                                                                               \
        GTEST_SKIP() << "no IPv6 loopback address (::1) on this machine";                                    \
    }

TEST(KnockOptions, IPv6HostsAreKnockedWithTheSameLines) {
    SKIP_WITHOUT_IPV6_LOOPBACK();
    LoopbackTcpListener listener({}, AF_INET6);
    LoopbackUdpReceiver receiver(AF_INET6);
    for (const QString host : {"::1", "[::1]"}) {
        // T marks a TCP port and U a UDP port, knocked from left to right: with ports 40001 and
        // 40002 the command is PKT40001U40002 and the run prints >>tcp:40001, then >>udp:40002.
        const QString command = QStringLiteral("PKT%1U%2").arg(listener.port()).arg(receiver.port());
        const CliResult r = RunCli({"--no-auto-delay", host, command});
        EXPECT_EQ(r.exitCode, cli::Success);
        // The host is echoed as it was typed, so the second pass expects the brackets in the
        // heading although both spellings name the same address.
        EXPECT_EQ(r.out, QStringLiteral("Send to Host:%1 Strategy:Port Knocking(PK) \n>>tcp:%2\n>>udp:%3\n")
                             .arg(host)
                             .arg(listener.port())
                             .arg(receiver.port())
                             .toLatin1());
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
        EXPECT_TRUE(receiver.receive().has_value()) << host.toStdString();
    }
    // Both passes knock on the same listener, so the two connections are collected once, after the
    // loop. The size is asserted first because a missing connection would otherwise let the
    // payload loop pass without checking anything.
    const auto connections = listener.waitForEnded(2);
    ASSERT_EQ(connections.size(), 2u);
    for (const auto& c : connections) {
        EXPECT_EQ(c.bytes, "kljkllkl\r\n");
    }
}

TEST(KnockOptions, FamilyOptionsKeepARunToOneFamily) {
    SKIP_WITHOUT_IPV6_LOOPBACK();
    LoopbackTcpListener listener6({}, AF_INET6);
    const QString command = QStringLiteral("PKT%1").arg(listener6.port());
    // -4 refuses an IPv6 literal: nothing is sent, and the exit status says so.
    const CliResult refused = RunCli({"-4", "--no-auto-delay", "::1", command});
    EXPECT_EQ(refused.exitCode, cli::NotResolved);
    // Only the start of the message is compared. The reason after the colon is left open, so its
    // wording can change without breaking this test.
    EXPECT_TRUE(refused.err.startsWith("tarrowin-knock: cannot knock on '::1': "))
        << refused.err.toStdString();
    // -6 takes localhost to ::1.
    const CliResult local = RunCli({"--no-auto-delay", "-6", "localhost", command});
    EXPECT_EQ(local.exitCode, cli::Success);
    EXPECT_EQ(listener6.waitForEnded(1).size(), 1);
}

TEST(KnockOptions, BadUsage) {
    // The rows cover both families at once or one given twice, a --verify port that is absent,
    // outside 1 to 65535, signed or repeated, --retries and --verify-timeout without the --verify
    // they belong to, and numbers out of range: a timeout of 0, retries of -1, and 2147483648, one
    // more than a 32-bit int holds. The last two rows show that --ping and --profile refuse -4
    // with -6 as well.
    const QList<QStringList> cases{
        {"-4", "-6", "127.0.0.1", "PKT1"},
        {"-6", "-6", "127.0.0.1", "PKT1"},
        {"127.0.0.1", "PKT1", "--verify"},
        {"127.0.0.1", "PKT1", "--verify", "0"},
        {"127.0.0.1", "PKT1", "--verify", "65536"},
        {"127.0.0.1", "PKT1", "--verify", "+80"},
        {"127.0.0.1", "PKT1", "--verify", "80", "--verify", "81"},
        {"127.0.0.1", "PKT1", "--retries", "1"},
        {"127.0.0.1", "PKT1", "--verify-timeout", "100"},
        {"127.0.0.1", "PKT1", "--verify", "80", "--verify-timeout", "0"},
        {"127.0.0.1", "PKT1", "--verify", "80", "--retries", "-1"},
        {"127.0.0.1", "PKT1", "--verify", "80", "--retries", "2147483648"},
        {"--ping", "-4", "-6", "::1"},
        {"--profile", "lo", "-4", "-6"},
    };
    for (const QStringList& args : cases) {
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.exitCode, cli::Usage) << args.join(' ').toStdString();
        // An empty standard output shows that the arguments are refused before the heading of a
        // run is printed.
        EXPECT_TRUE(r.out.isEmpty()) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.startsWith("tarrowin-knock: ")) << r.err.toStdString();
    }
}

TEST(KnockOptions, VerifyFindsAnAnsweringDoorAtOnce) {
    LoopbackTcpListener door;
    // The knocked port has no listener, so its knock is refused. The run must still succeed,
    // because with --verify it is the door that decides, not the answer to a knock.
    const ClosedLoopbackPort knocked;
    const CliResult r = RunCli({"--no-auto-delay", "127.0.0.1", QStringLiteral("PKT%1").arg(knocked.port()),
                                "--verify", QString::number(door.port()), "--retries", "3"});
    EXPECT_EQ(r.exitCode, cli::Success);
    // The elapsed time differs from run to run, which is why this is a pattern and not a fixed
    // text. The parentheses of (PK) are escaped so that they match themselves.
    const QRegularExpression expected(
        QStringLiteral("Send to Host:127.0.0.1 Strategy:Port Knocking\\(PK\\) \n>>tcp:%1\n"
                       "door open: %2 answers after \\d+ ms\n")
            .arg(knocked.port())
            .arg(door.port()));
    EXPECT_TRUE(expected.match(QString::fromLatin1(r.out)).hasMatch()) << r.out.toStdString();
    // The check is one connection, closed in order.
    const auto connections = door.waitForEnded(1);
    ASSERT_EQ(connections.size(), 1);
    // The check sends no payload, unlike a TCP knock, which writes a line. This is how the
    // connection can be told from a knock.
    EXPECT_TRUE(connections[0].bytes.empty());
    EXPECT_EQ(connections[0].end, StreamEnd::EndOfStream);
}

TEST(KnockOptions, VerifyRunsTheSequenceAgainWhileTheDoorStaysClosed) {
    struct Case {
        const char* name;
        bool unanswered; // else refused
        const char* why; // what the door line says after the port
    };
    // A refusal comes back at once, while silence is only noticed when the time limit has passed.
    // The two take different ways through the check, but both must lead to a retry and to the same
    // exit status.
    for (const Case& c : {Case{"refused", false, "refused the connection"},
                          Case{"unanswered", true, "did not answer within 150 ms"}}) {
        SCOPED_TRACE(c.name);
        // Both ports are set up in each pass, and the case picks one of them as the door. They
        // have to stay in scope until the run is over, as the objects hold the ports in the state
        // the case needs.
        const ClosedLoopbackPort refused;
        const UnansweredLoopbackPort unanswered;
        // The knock goes over UDP so that the datagrams of both runs wait at this receiver until
        // they are read below.
        LoopbackUdpReceiver knocked;
        const quint16 door = c.unanswered ? unanswered.port() : refused.port();
        const CliResult r =
            RunCli({"127.0.0.1", QStringLiteral("PKU%1").arg(knocked.port()), "--no-auto-delay", "--verify",
                    QString::number(door), "--verify-timeout", "150", "--retries", "1"});
        EXPECT_EQ(r.exitCode, cli::DoorClosed);
        const QString run = QStringLiteral("Send to Host:127.0.0.1 Strategy:Port Knocking(PK) \n>>udp:%1\n"
                                           "door closed: %2 %3\n")
                                .arg(knocked.port())
                                .arg(door)
                                .arg(QLatin1String(c.why));
        // One retry means two full runs. The second repeats the heading, the knock and the door
        // line, with the retry line standing between the runs and none after the last.
        EXPECT_EQ(r.out, (run + "retry 1 of 1\n" + run).toLatin1());
        EXPECT_TRUE(knocked.receive().has_value());
        EXPECT_TRUE(knocked.receive().has_value());
    }
}

TEST(KnockOptionsRoot, VerifySaysWhenTheDoorCannotBeReached) {
    // A namespace of the test's own whose loopback is down: 127.0.0.1 has no route there.
    const NetworkNamespace network(NetworkNamespace::Loopback::Down);
    if (!network.ready())
        GTEST_SKIP() << network.problem();
    // The program is started through ip because the test process itself stays outside the
    // namespace, where loopback works.
    const CliResult r = RunProgram(
        QStringLiteral("ip"),
        NamespaceExec(network, kCliPath,
                      {"--no-auto-delay", "127.0.0.1", "PKU9", "--verify", "7", "--verify-timeout", "150"}));
    EXPECT_EQ(r.exitCode, cli::DoorClosed) << r.err.toStdString();
    // This is the third wording of a closed door, next to a refusal and a silence, and all three
    // share one exit status. Only the end of the output is compared, and it also shows that no
    // retry follows when --retries is not given.
    EXPECT_TRUE(r.out.endsWith(">>udp:9\ndoor closed: 7 could not be reached\n")) << r.out.toStdString();
}

TEST(KnockOptions, VerifyIsNotAttemptedWhenTheHostCannotBeResolved) {
    // Under -6 an IPv4 address has no door to reach: nothing is sent to it. A command of pauses
    // only looks the host up for the check alone.
    for (const char* command : {"PKU9", "PKD10"}) {
        const CliResult r = RunCli({"-6", "127.0.0.1", command, "--no-auto-delay", "--verify", "7",
                                    "--verify-timeout", "150", "--retries", "2"});
        // The status is the one for an unresolved host, not the one for a closed door, so a caller
        // can tell that the door was never tried.
        EXPECT_EQ(r.exitCode, cli::NotResolved) << command;
        // The word would appear in the line of an open door as well as of a closed one, so its
        // absence rules out both, even with two retries allowed.
        EXPECT_FALSE(r.out.contains("door")) << r.out.toStdString();
        EXPECT_TRUE(r.err.startsWith("tarrowin-knock: cannot knock on '127.0.0.1': ")) << r.err.toStdString();
    }
}

TEST(KnockOptions, VerifyIsNotAttemptedAfterABadCommand) {
    // The command has its strategy letters but no knock after them, which counts as too few
    // parameters.
    const CliResult shortCommand = RunCli({"127.0.0.1", "PK", "--verify", "80"});
    EXPECT_EQ(shortCommand.exitCode, cli::NeedMoreParams);
    // Here T is followed directly by U, so there is no number to convert for the TCP port. This
    // has a status of its own, apart from the one for a command that is too short.
    const CliResult badNumber =
        RunCli({"--no-auto-delay", "127.0.0.1", "PKTU2", "--verify", "80", "--retries", "2"});
    EXPECT_EQ(badNumber.exitCode, cli::ConversionError);
    EXPECT_FALSE(badNumber.out.contains("door")) << badNumber.out.toStdString();
}

// --ping over ICMPv6 in a network namespace of the test's own, with ICMPv6 set up per case.
TEST(KnockOptionsRoot, PingOverIcmpv6InANetworkNamespace) {
    // A row holds a label, a shell step that prepares the namespace (a lone colon does nothing),
    // the command, its exit status and the expected output. The two capsh rows run the same
    // command without the right to raw sockets and differ only in ping_group_range: the range 0 to
    // 2147483647 lets these groups open ICMP datagram sockets instead. That setting lies under
    // ipv4 but governs ICMPv6 as well.
    ExpectPingCases(
        {
            {"reply", ":", "exec \"$KNOCK\" --ping ::1", cli::Success, "reply from ::1 in "},
            {"bracketed, -6 name", ":", "exec \"$KNOCK\" --ping -6 LOCALHOST", cli::Success,
             "reply from ::1 in "},
            {"kernel answers nothing", "echo 1 > /proc/sys/net/ipv6/icmp/echo_ignore_all",
             "exec \"$KNOCK\" --ping [::1]", cli::NoReply, "no reply\n"},
            {"no ICMP socket allowed", ":",
             "exec capsh --drop=cap_net_raw -- -c 'exec \"$KNOCK\" --ping ::1'", cli::NoIcmpSocket, ""},
            {"datagram socket allowed", "echo '0 2147483647' > /proc/sys/net/ipv4/ping_group_range",
             "exec capsh --drop=cap_net_raw -- -c 'exec \"$KNOCK\" --ping ::1'", cli::Success,
             "reply from ::1 in "},
            {"IPv4 literal with -6", ":", "exec \"$KNOCK\" --ping -6 127.0.0.1", cli::NotResolved,
             "not resolved\n"},
        },
        PingFamily::IPv6);
}

// tarrowin-knock against a name server of the test's own: a missing name, an IPv6-only name for
// --ping, a non-ASCII name in the C locale, and a dotted address that --ping does not look up
// backwards.
TEST(KnockOptionsRoot, NamesFromTheTestNameServer) {
    // The first name has only an IPv6 address and the second only an IPv4 one. The second is the
    // ASCII form in which a name with a sharp s is asked for in DNS. nowhere.test is left out on
    // purpose, as it has to be unknown.
    const NameTable names{{"only6.test", {{}, {"::1"}, false}},
                          {"xn--strae-oqa.test", {{"127.0.0.1"}, {}, false}}};
    const std::string cli = kCliPath.toStdString();
    // The steps give back their results as text, and the assertions are made on that text
    // afterwards. A skip travels the same way, marked by a prefix.
    const std::string report = RunWithNameServer(names, [&cli](TestNameServer& server) {
        if (!HaveIPv6Loopback()) {
            return std::string("SKIP: no IPv6 loopback in the namespace");
        }
        std::string text = RunToEnd({cli, "--no-auto-delay", "nowhere.test", "PKT1U2"}) + "\n";
        // The questions of the knock run are counted here so that the list below starts after them
        // and holds only what --ping asked.
        const std::size_t knockQuestions = server.questions().size();
        text += RunToEnd({cli, "--ping", "127.0.0.1"}) + "\n";
        text += RunToEnd({cli, "--ping", "only6.test"}) + "\n";
        text += RunToEnd({"/usr/bin/env", "LC_ALL=C", cli, "--ping", "stra\u00dfe.test"}) + "\n";
        std::string asked;
        const auto questions = server.questions();
        for (std::size_t i = knockQuestions; i < questions.size(); ++i) {
            asked += questions[i] + ";";
        }
        return text + "asked by --ping: " + asked;
    });
    // The prefix is six characters long, so substr(6) leaves just the reason.
    if (report.rfind("SKIP: ", 0) == 0) {
        GTEST_SKIP() << report.substr(6);
    }
    const QRegularExpression expected(QRegularExpression::anchoredPattern(QStringLiteral(
        "exit=2 out=\\[Send to Host:nowhere.test Strategy:Port Knocking\\(PK\\) \n"
        ">>tcp:1\nSocket Error # 11001\nHost not found.\n>>udp:2\nSocket Error # 11001\nHost not found.\n\\] "
        "err=\\[tarrowin-knock: Host not found\ntarrowin-knock: Host not found\n\\]\n"
        "exit=0 out=\\[reply from 127.0.0.1 in \\d+ ms\n\\] err=\\[\\]\n"
        "exit=0 out=\\[reply from ::1 in \\d+ ms\n\\] err=\\[\\]\n"
        "exit=0 out=\\[reply from 127.0.0.1 in \\d+ ms\n\\] err=\\[\\]\n"
        "asked by --ping: A only6.test;AAAA only6.test;A xn--strae-oqa.test;")));
    EXPECT_TRUE(expected.match(QString::fromStdString(report)).hasMatch()) << report;
}

} // namespace
