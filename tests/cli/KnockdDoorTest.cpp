/*
 * Runs the command line program against a real knockd and checks whether its doors open. Before
 * each test the fixture makes a network namespace and starts the daemon in it with the doors from
 * Doors(); the knocks are then sent from inside that namespace. Results are read from outside:
 * from a marker file, the daemon's log, a packet capture or the program's own door line. The
 * daemon works on its own time, so a test waits for a sign from it before it judges, above all
 * before it claims that a door stayed shut.
 */
#include "CliRunner.h"
#include "cli/ExitCodes.h"
#include "support/LoopbackTcpListener.h"
#include "support_qt/KnockDaemon.h"
#include "support_qt/LoopbackCapture.h"
#include "support_qt/QtBridge.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <set>
#include <thread>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tarrowin;
using namespace tarrowin::test;

namespace {

// The expected output of VerifyRetriesAWrongOrderAndEndsClosed spells this port out as 7199, so
// the two have to change together.
constexpr quint16 kVerifyPort = 7199;
// The delay also stands in the sleep of the late door and in the time limits that
// VerifyWaitsForADoorThatOpensLate checks.
constexpr quint16 kLatePort = 7299; // its listener starts 300 ms after the sequence

// Three doors of TCP, UDP and TCP knocks: "door" touches a marker file in the daemon's folder when
// its sequence comes in, "verify" starts a listener on kVerifyPort for a few seconds, "late" the
// same on kLatePort 300 ms after the sequence.
QString Doors() {
    // The text keeps its %1, which KnockDaemon later replaces with its folder. That is why the
    // ports are put in with replace(): arg() would fill the lowest marker first and put a port
    // where the folder belongs. A port without a suffix is a TCP one, and tcpflags = syn makes the
    // daemon count only packets that open a connection.
    return QStringLiteral("[door]\n"
                          "    sequence = 7000:tcp,7001:udp,7002:tcp\n"
                          "    seq_timeout = 30\n"
                          "    tcpflags = syn\n"
                          "    command = /usr/bin/touch %1/door-opened\n"
                          "[verify]\n"
                          "    sequence = 7100, 7101:udp, 7102:tcp\n"
                          "    seq_timeout = 30\n"
                          "    tcpflags = syn\n"
                          "    command = LISTENER %2 15 &\n"
                          "[late]\n"
                          "    sequence = 7200, 7201:udp, 7202:tcp\n"
                          "    seq_timeout = 30\n"
                          "    tcpflags = syn\n"
                          "    command = (sleep 0.3; exec LISTENER %3 15) &\n")
        .replace(QLatin1String("LISTENER"), QStringLiteral(TARROWIN_DOOR_LISTENER))
        .replace(QLatin1String("%2"), QString::number(kVerifyPort))
        .replace(QLatin1String("%3"), QString::number(kLatePort));
}

// Each test gets a fixture object of its own, and so a fresh daemon, log and folder. The marker
// file of one test can't be taken for that of another.
class KnockdDoorRoot : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip or a failed assertion in SetUp keeps the test body from running, so the tests can
        // use both pointers without checking them.
        if (::geteuid() != 0) {
            GTEST_SKIP() << "knockd captures packets and the test makes a network namespace: both need root; "
                            "run as root to include this test";
        }
        ASSERT_TRUE(QFileInfo::exists(kKnockd)) << "knockd is missing: run scripts/bootstrap";
        namespace_ = std::make_unique<NetworkNamespace>();
        ASSERT_TRUE(namespace_->ready()) << "could not make a network namespace with ip netns";
        daemon_ = std::make_unique<KnockDaemon>(*namespace_, Doors());
        ASSERT_TRUE(daemon_->waitUntilListening()) << "knockd did not start:\n"
                                                   << daemon_->log().toStdString();
    }

    // This also runs after SetUp has stopped early, when one or both pointers are still null;
    // reset() then does nothing.
    void TearDown() override {
        daemon_.reset(); // before its namespace goes
        namespace_.reset();
    }

    // Success here means that the knocks were sent, not that a door opened: a sequence in the
    // wrong order passes this check too. Whether the door opened is for the caller to find out.
    void Knock(const QString& command, const QString& host = QStringLiteral("127.0.0.1")) {
        const CliResult r = KnockCli({"--no-auto-delay", host, command});
        EXPECT_EQ(r.exitCode, cli::Success) << r.err.toStdString();
    }

    CliResult KnockCli(const QStringList& args) {
        return RunProgram("ip", NamespaceExec(*namespace_, kCliPath, args));
    }

    bool opened() const { return QFileInfo::exists(daemon_->folder() + "/door-opened"); }

    // Whether the namespace's lo has ::1 (not when the kernel runs without IPv6).
    bool namespaceHasIPv6() const {
        // The answer stays false when the switch into the namespace fails, so the IPv6 tests are
        // skipped in that case as well.
        bool have = false;
        InNetworkNamespace(namespace_->name(), [&have] { have = HaveIPv6Loopback(); });
        return have;
    }

    std::unique_ptr<NetworkNamespace> namespace_;
    std::unique_ptr<KnockDaemon> daemon_;
};

TEST_F(KnockdDoorRoot, TheSequenceOpensTheDoor) {
    // The daemon runs the door's command some time after the last packet, so the marker is polled
    // for rather than looked up once.
    Knock("PKT7000U7001T7002");
    EXPECT_TRUE(WaitFor([this] { return opened(); })) << daemon_->log().toStdString();
}

TEST_F(KnockdDoorRoot, TheSequenceInTheWrongOrderDoesNot) {
    Knock("PKT7002U7001T7000");
    // The last of the reversed knocks is the first of the sequence: once the daemon logs that it
    // began an attempt with it, it has taken every knock before it too.
    ASSERT_TRUE(WaitFor([this] { return daemon_->log().contains("127.0.0.1: door: Stage 1"); }))
        << daemon_->log().toStdString();
    EXPECT_FALSE(opened()) << daemon_->log().toStdString();
}

TEST_F(KnockdDoorRoot, OverIPv6TheSequenceOpensTheDoorWithOneSynPerTcpKnock) {
    if (!namespaceHasIPv6()) {
        GTEST_SKIP() << "no IPv6 on the namespace's loopback";
    }
    // Port 7002 drops every SYN (its accept queue is full), as a filtering firewall would: the
    // knock must give up its attempt without the SYN being sent again.
    SocketHandle unanswered;
    // A backlog of 0 still leaves room for one finished connection. This socket takes that place
    // and nobody accepts it, so the SYN of a later knock gets no answer. Both sockets are declared
    // outside the lambda because they have to stay open until the knock is over.
    SocketHandle filler;
    quint16 fillerPort = 0;
    ASSERT_TRUE(InNetworkNamespace(namespace_->name(), [&] {
        const sockaddr_in6 at{AF_INET6, htons(7002), 0, in6addr_loopback, 0};
        unanswered = SocketHandle(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
        filler = SocketHandle(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (::bind(unanswered.fd(), reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 &&
            ::listen(unanswered.fd(), 0) == 0 &&
            ::connect(filler.fd(), reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0) {
            sockaddr_in6 local{};
            socklen_t size = sizeof local;
            ::getsockname(filler.fd(), reinterpret_cast<sockaddr*>(&local), &size);
            // The port stays 0 when bind, listen or connect fails, which the assertion below
            // relies on. It is also used later to tell this socket's packets from those of the
            // knock.
            fillerPort = ntohs(local.sin6_port);
        }
    }));
    ASSERT_NE(fillerPort, 0) << "could not fill the accept queue of [::1]:7002";
    // The capture has to be open before the knock, or the first SYN could be missed. It is opened
    // after the queue is filled, so that connection's handshake is not in it.
    LoopbackCapture capture(QString::fromStdString(namespace_->name()));
    ASSERT_TRUE(capture.ok()) << "could not capture on lo";

    Knock("PKT7000U7001T7002", QStringLiteral("::1"));
    // The door opens although the knock on 7002 never becomes a connection, because the daemon
    // watches packets and not connections.
    EXPECT_TRUE(WaitFor([this] { return opened(); })) << daemon_->log().toStdString();
    EXPECT_TRUE(daemon_->log().contains("::1: door: OPEN SESAME")) << daemon_->log().toStdString();
    // An unanswered SYN is first sent again after one second (the initial retransmission timeout).
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    // A SYN that was sent again would raise the count for its port to 2.
    std::map<quint16, int> syns;   // by destination port
    std::set<quint16> sourcePorts; // of those SYNs
    int datagrams = 0;
    for (const auto& s : capture.takeIPv6()) {
        if (s.protocol == IPPROTO_UDP && s.destinationPort == 7001) {
            ++datagrams;
        }
        // The mask 0x12 covers SYN (0x02) and ACK (0x10). An opening SYN gives 0x02, the reply SYN
        // with ACK gives 0x12, and a refusal with RST and ACK (0x14) gives 0x10, so answers that
        // also pass through lo are not counted.
        const bool syn = s.protocol == IPPROTO_TCP && (s.tcpFlags & 0x12) == 0x02; // SYN without ACK
        if (syn && s.sourcePort != fillerPort) {
            ++syns[s.destinationPort];
            sourcePorts.insert(s.sourcePort);
        }
    }
    // Comparing the whole map also rules out a SYN to some other port.
    EXPECT_EQ(syns, (std::map<quint16, int>{{7000, 1}, {7002, 1}}));
    // Two source ports show that each TCP knock was a connection of its own.
    EXPECT_EQ(sourcePorts.size(), 2u);
    EXPECT_EQ(datagrams, 1);
}

TEST_F(KnockdDoorRoot, OverIPv6TheWrongOrderDoesNotOpen) {
    if (!namespaceHasIPv6()) {
        GTEST_SKIP() << "no IPv6 on the namespace's loopback";
    }
    // The host is given in brackets, but the daemon logs the bare source address, so the line
    // waited for has none.
    Knock("PKT7002U7001T7000", QStringLiteral("[::1]"));
    ASSERT_TRUE(WaitFor([this] { return daemon_->log().contains("::1: door: Stage 1"); }))
        << daemon_->log().toStdString();
    EXPECT_FALSE(opened()) << daemon_->log().toStdString();
}

TEST_F(KnockdDoorRoot, VerifySeesTheDoorOpenOnTheFirstRun) {
    if (!namespaceHasIPv6()) {
        GTEST_SKIP() << "no IPv6 on the namespace's loopback";
    }
    const CliResult r = KnockCli({"::1", "PKT7100U7101T7102", "--verify", QString::number(kVerifyPort)});
    EXPECT_EQ(r.exitCode, cli::Success) << r.out.toStdString() << daemon_->log().toStdString();
    // The door line has to follow the last knock directly, which shows that the check comes after
    // the whole sequence and not between knocks.
    EXPECT_TRUE(r.out.contains(
        QStringLiteral(">>tcp:7102\ndoor open: %1 answers after ").arg(kVerifyPort).toLatin1()))
        << r.out.toStdString();
    EXPECT_FALSE(r.out.contains("retry"));
}

TEST_F(KnockdDoorRoot, VerifyRetriesAWrongOrderAndEndsClosed) {
    if (!namespaceHasIPv6()) {
        GTEST_SKIP() << "no IPv6 on the namespace's loopback";
    }
    // Run three times, the knocks are 7102, 7101, 7100, 7102, 7101, 7100 and so on. 7100 is
    // followed by 7102 each time and never by 7101, so the repeats don't add up to the right
    // sequence across two runs.
    const CliResult r = KnockCli({"--no-auto-delay", "::1", "PKT7102U7101T7100", "--verify",
                                  QString::number(kVerifyPort), "--verify-timeout", "300", "--retries", "2"});
    EXPECT_EQ(r.exitCode, cli::DoorClosed) << r.err.toStdString();
    // The three colons are the one after Host and the two that begin the address ::1.
    const QByteArray run =
        "Send to Host:::1 Strategy:Port Knocking(PK) \n>>tcp:7102\n>>udp:7101\n>>tcp:7100\n"
        "door closed: 7199 refused the connection\n";
    EXPECT_EQ(r.out, run + "retry 1 of 2\n" + run + "retry 2 of 2\n" + run);
    EXPECT_FALSE(daemon_->log().contains("verify: OPEN SESAME")) << daemon_->log().toStdString();
}

// The daemon acts some time after the last knock: the check waits for the door rather than
// finding it closed at once.
TEST_F(KnockdDoorRoot, VerifyWaitsForADoorThatOpensLate) {
    const CliResult r = KnockCli(
        {"--no-auto-delay", "127.0.0.1", "PKT7200U7201T7202", "--verify", QString::number(kLatePort)});
    EXPECT_EQ(r.exitCode, cli::Success) << r.out.toStdString() << daemon_->log().toStdString();
    const QRegularExpressionMatch line =
        QRegularExpression(QStringLiteral("\ndoor open: %1 answers after (\\d+) ms\n$").arg(kLatePort))
            .match(QString::fromLatin1(r.out));
    ASSERT_TRUE(line.hasMatch()) << r.out.toStdString();
    // The listener sleeps 300 ms before it starts, so a smaller number would mean that something
    // else had answered. The upper limit leaves another 300 ms for starting it and for the check
    // to notice.
    EXPECT_GE(line.captured(1).toInt(), 300);
    EXPECT_LE(line.captured(1).toInt(), 600);
}

TEST_F(KnockdDoorRoot, AnImportedProfileOpensItsDoor) {
    if (!namespaceHasIPv6()) {
        GTEST_SKIP() << "no IPv6 on the namespace's loopback";
    }
    QTemporaryDir dir;
    const QString file = dir.filePath("doors.klf");
    // The import gets the password on two lines, while the knock below is given it once. The
    // import runs outside the namespace, as it only reads the configuration and writes the profile
    // file.
    const CliResult imported = RunProgramWithInput(
        kCliPath, {"--import-knockd", daemon_->configPath(), "--host", "::1", "--file", file}, "pw\npw\n");
    ASSERT_EQ(imported.exitCode, cli::Success) << imported.err.toStdString();
    // The daemon's 7000:tcp,7001:udp,7002:tcp has become PKT7000U7001T7002. Only the first line is
    // compared, because the configuration holds two more doors.
    EXPECT_TRUE(imported.out.startsWith("door;::1;PKT7000U7001T7002\n")) << imported.out.toStdString();
    // The three values are passed to one arg() call, which fills all the markers in a single pass,
    // so a percent sign in a path can't be taken for a marker.
    const CliResult knocked =
        RunProgram("sh", {"-c", QStringLiteral("echo pw | exec ip netns exec %1 %2 --profile door --file %3 "
                                               "--no-auto-delay")
                                    .arg(QString::fromStdString(namespace_->name()), kCliPath, file)});
    EXPECT_EQ(knocked.exitCode, cli::Success) << knocked.err.toStdString();
    EXPECT_TRUE(WaitFor([this] { return opened(); })) << daemon_->log().toStdString();
}

} // namespace
