/*
 * Sends Single Packet Authorization knocks from the command line program to a real fwknopd server
 * and checks what the server does with them. Each server test runs the program through "ip" in a
 * network namespace, then compares its exit code and output with the server's log and firewall
 * rules. A successful exit without --verify or --connect tells only that the packet went out,
 * since refused packets exit the same way, so acceptance has to be read from the log. The log is
 * waited for before it is searched for further text or counted. Where a relayed connection is
 * tested, a thread plays the service behind the opened port and must be joined before its bytes
 * are compared.
 */
#include "CliRunner.h"
#include "cli/ExitCodes.h"
#include "support/RunQuietly.h"
#include "support_qt/FwknopServer.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

using namespace tarrowin;
using namespace tarrowin::test;

namespace {

// Several commands, expected messages and rule texts below spell 2222 out, so a new value here has
// to be carried into those strings as well.
constexpr quint16 kDoor = 2222;

// Answers the connection on the listening socket that brings bytes: reads them up to the
// client's half-close into received, replies and closes. Attempts the client gave up bring
// nothing and are passed by.
std::thread AnswerTheConnectionThatSpeaks(int listening, QByteArray& received, const QByteArray& reply) {
    // The reply is copied into the thread, but received is captured by reference: the caller's
    // array must outlive the thread and may be read only after join(), which is also what makes
    // the access free of a race.
    return std::thread([listening, &received, reply] {
        for (;;) {
            pollfd waiting{listening, POLLIN, 0};
            // The limit of 20 seconds lets join() return when no client ever comes; received then
            // stays empty and the caller's comparison fails instead of the test hanging.
            if (::poll(&waiting, 1, 20000) != 1)
                return;
            // Programs that the test starts while this thread runs must not inherit the
            // connection, or their copy of the descriptor would keep it open after this side
            // closes it.
            const SocketHandle peer(::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC));
            if (!peer.isOpen())
                return;
            char buffer[256];
            // TCP may deliver the bytes in pieces, so reading goes on until recv returns 0 at the
            // client's half-close. An error ends the loop in the same way, and what has arrived so
            // far still counts.
            for (;;) {
                pollfd in{peer.fd(), POLLIN, 0};
                if (::poll(&in, 1, 20000) != 1)
                    return;
                const ssize_t n = ::recv(peer.fd(), buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                received.append(buffer, n);
            }
            // An attempt that was dropped before it sent anything can still be waiting in the
            // accept queue. It reads as an immediate end with no bytes, and the loop goes on to
            // the next connection.
            if (received.isEmpty())
                continue;
            ::send(peer.fd(), reply.constData(), reply.size(), MSG_NOSIGNAL);
            return;
        }
    });
}

// The time of the first "expires at" in the log after the given text.
qint64 ExpiryAfter(const QByteArray& log, const QByteArray& text) {
    // The text is escaped because rule lines hold dots, which a pattern would take for any
    // character. [^\n]* keeps the search on the same line, so the expiry of a later rule is not
    // picked up: "<text>, expires at 1045" gives 1045.
    const QRegularExpression expires(QRegularExpression::escape(QString::fromLatin1(text)) +
                                     R"([^\n]*, expires at (\d+))");
    const QRegularExpressionMatch match = expires.match(QString::fromLatin1(log));
    // -1 lies below any real time, so a caller that compares the result with a lower bound fails
    // when the line is absent.
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// The test framework builds a new fixture for each test, so every test here has its own server,
// and counts of log lines refer to that test's packets.
class SpaDoorRoot : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<FwknopServer>(kDoor);
        // A problem that begins with "SKIP: " skips the test, any other text fails it, and an
        // empty one means the server is ready. mid(6) cuts off the six characters of the prefix.
        // Both ways out of SetUp keep the test body from running.
        if (server_->problem().startsWith("SKIP: "))
            GTEST_SKIP() << server_->problem().mid(6).toStdString();
        ASSERT_TRUE(server_->problem().isEmpty()) << server_->problem().toStdString();
    }

    CliResult Knock(const QStringList& args) { return RunProgram("ip", server_->exec(kCliPath, args)); }
    // One connection attempt to the door, from inside the namespace.
    QByteArray Verify() {
        const CliResult r =
            Knock({"--verify", QString::number(kDoor), "--verify-timeout", "300", "127.0.0.1", "PKD0"});
        // The verdict is the last line of the output. trimmed() comes first because the closing
        // line break would otherwise make the last piece of the split empty.
        return r.out.trimmed().split('\n').last();
    }

    std::unique_ptr<FwknopServer> server_;
};

// Holds the source address and the port, so finding it proves for whom and for what the server
// opened. It is also the anchor from which ExpiryAfter reads the rule's expiry.
const QByteArray kRuleAdded = "Added access rule to FWKNOP_INPUT for 127.0.0.1 -> 0.0.0.0/0 tcp/2222";

TEST_F(SpaDoorRoot, ThePacketOpensTheDoorAndTheLogShowsNoKey) {
    // The door has to be seen closed first; otherwise the open door after the knock could not be
    // credited to the packet.
    EXPECT_EQ(Verify(), "door closed: 2222 did not answer within 300 ms");
    const CliResult r = Knock({"--verify", "2222", "127.0.0.1", server_->command()});
    EXPECT_EQ(r.exitCode, cli::Success) << r.err.toStdString() << server_->log().toStdString();
    EXPECT_TRUE(r.out.startsWith("Send to Host:127.0.0.1 Strategy:Single Packet Authorization(SP) \n"
                                 ">>spa:62201 tcp/2222\n"
                                 "door open: 2222 answers"))
        << r.out.toStdString();
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    EXPECT_TRUE(server_->waitForLog(kRuleAdded)) << server_->log().toStdString();
    // The log tells what the server says it did; this looks for the rule itself in the firewall's
    // listing.
    EXPECT_TRUE(server_->rules().contains("-s 127.0.0.1/32 -p tcp -m tcp --dport 2222"))
        << server_->rules().toStdString();
}

TEST_F(SpaDoorRoot, AProfileOfTheFileOpensTheDoor) {
    QTemporaryDir dir;
    const QString file = dir.filePath("doors.klf");
    // Adding to a new file takes the password twice, while the later run that opens the profile
    // takes it once. This step needs no namespace, as it only writes the file.
    const CliResult added = RunProgramWithInput(
        kCliPath, {"--add", "door", "127.0.0.1", server_->command(), "--file", file}, "pw\npw\n");
    ASSERT_EQ(added.exitCode, cli::Success) << added.err.toStdString();
    const CliResult r = RunProgramWithInput(
        "ip", server_->exec(kCliPath, {"--profile", "door", "--file", file, "--verify", "2222"}), "pw\n");
    EXPECT_EQ(r.exitCode, cli::Success) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(">>spa:62201 tcp/2222\ndoor open: 2222 answers")) << r.out.toStdString();
    EXPECT_TRUE(server_->waitForLog(kRuleAdded)) << server_->log().toStdString();
}

TEST_F(SpaDoorRoot, ConnectRelaysThroughTheDoorThePacketOpened) {
    QByteArray received;
    // The thread has to be started before the client, because RunProgramWithInput returns only
    // when the client has finished, and the client needs the answer to finish.
    std::thread door = AnswerTheConnectionThatSpeaks(server_->doorSocket(), received, "through the door\n");
    const CliResult r = RunProgramWithInput(
        "ip", server_->exec(kCliPath, {"--verbose", "--connect", "2222", "127.0.0.1", server_->command()}),
        "hello door\n");
    door.join();
    EXPECT_EQ(r.exitCode, cli::Success) << r.err.toStdString() << server_->log().toStdString();
    EXPECT_EQ(received, "hello door\n");
    // Standard output must hold the relayed bytes and nothing else. The report of the send, which
    // goes to standard output in a plain knock, is therefore expected on standard error here.
    EXPECT_EQ(r.out, "through the door\n");
    EXPECT_TRUE(r.err.contains(">>spa:62201 tcp/2222\n")) << r.err.toStdString();
    EXPECT_TRUE(server_->waitForLog(kRuleAdded)) << server_->log().toStdString();
}

TEST_F(SpaDoorRoot, TheTimeoutFieldSetsTheRulesExpiry) {
    // The server's own timeout (FW_ACCESS_TIMEOUT) is 60 seconds.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const CliResult r = Knock({"--verify", "2222", "127.0.0.1", server_->command() + " T:45"});
    // The two readings enclose the moment the rule was added, since the client has seen the door
    // open by now. With before = 1000 and after = 1003 the expiry must lie from 1045 to 1048; the
    // server's own 60 seconds would give at least 1060 and fail.
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    EXPECT_EQ(r.exitCode, cli::Success) << r.err.toStdString() << server_->log().toStdString();
    EXPECT_TRUE(r.out.contains("door open: 2222 answers")) << r.out.toStdString();
    ASSERT_TRUE(server_->waitForLog(kRuleAdded)) << server_->log().toStdString();
    EXPECT_TRUE(server_->log().contains("Message Type: 3 (Client timeout access msg)"));
    EXPECT_TRUE(server_->log().contains("Client Timeout: 45"));
    const qint64 expiry = ExpiryAfter(server_->log(), kRuleAdded);
    EXPECT_GE(expiry, before + 45) << server_->log().toStdString();
    EXPECT_LE(expiry, after + 45) << server_->log().toStdString();
    // The same expiry is written into the comment of the firewall rule, so the log and the rule
    // are checked against each other.
    EXPECT_TRUE(server_->rules().contains("--dport 2222 -m comment --comment _exp_" + QByteArray::number(expiry)))
        << server_->rules().toStdString();
}

TEST_F(SpaDoorRoot, TwoSendsInARowAreBothAccepted) {
    for (int i = 0; i < 2; ++i) {
        const CliResult r = Knock({"127.0.0.1", server_->command()});
        EXPECT_EQ(r.exitCode, cli::Success) << r.err.toStdString();
    }
    // Each packet is new to the server's replay cache, and both are decrypted and authenticated:
    // the server (verbose) shows the fields of each, with random digits of their own. The second
    // asks for the rule the first added, which the server keeps as it is.
    EXPECT_TRUE(server_->waitForLog("Random Value", 2)) << server_->log().toStdString();
    // Equal lines fall together in a set, so two sends that carried the same random value would
    // leave one entry. simplified() evens out the spacing so that only the content counts.
    QSet<QByteArray> digits;
    for (const QByteArray& line : server_->log().split('\n'))
        if (line.contains("Random Value"))
            digits.insert(line.simplified());
    EXPECT_EQ(digits.size(), 2) << server_->log().toStdString();
    EXPECT_TRUE(server_->log().contains(kRuleAdded)) << server_->log().toStdString();
    // Without its first letter the word matches both "Replay" and "replay".
    EXPECT_FALSE(server_->log().contains("eplay")) << server_->log().toStdString();
}

TEST_F(SpaDoorRoot, AWrongKeyOpensNothing) {
    // The false keys are well-formed Base64 of 32 and 64 bytes, so the client accepts the command
    // and sends the packet. The refusal must then come from the server.
    const QString otherKey = QByteArray(32, 'x').toBase64();
    const QString otherHmac = QByteArray(64, 'y').toBase64();
    // Each case has one wrong key. With the right HMAC key the packet passes authentication and
    // fails at decryption; with the wrong one it is already stopped at the HMAC.
    const struct {
        QString command;
        QByteArray rejection; // what fwknopd logs
    } cases[] = {
        {QStringLiteral("SP A:tcp/2222 K:%1 H:%2").arg(otherKey, server_->hmacKey()), "Decryption failed"},
        {QStringLiteral("SP A:tcp/2222 K:%1 H:%2").arg(server_->key(), otherHmac), "HMAC"},
    };
    int received = 0;
    for (const auto& c : cases) {
        const CliResult r = Knock({"127.0.0.1", c.command});
        EXPECT_EQ(r.exitCode, cli::Success) << r.err.toStdString();
        // The log still holds the packets of earlier cases, so the wait is for one more than
        // before: 1 in the first case, 2 in the second.
        EXPECT_TRUE(server_->waitForLog("SPA Packet from IP: 127.0.0.1", ++received))
            << server_->log().toStdString();
        EXPECT_TRUE(server_->waitForLog(c.rejection, 1, 2000)) << server_->log().toStdString();
    }
    // Both refusals have been looked for in the log by now, so a missing rule is not merely one
    // that is still to come.
    EXPECT_FALSE(server_->log().contains("Added access rule")) << server_->log().toStdString();
    EXPECT_EQ(Verify(), "door closed: 2222 did not answer within 300 ms");
}

TEST_F(SpaDoorRoot, SourceAddressAndOtherPort) {
    // S:0.0.0.0 asks the server to open for the packet's source; P: sends elsewhere, which this
    // server does not hear.
    const CliResult elsewhere = Knock({"127.0.0.1", server_->command() + " P:62202"});
    EXPECT_EQ(elsewhere.exitCode, cli::Success) << elsewhere.err.toStdString();
    EXPECT_TRUE(elsewhere.out.contains(">>spa:62202 tcp/2222"));
    const CliResult source = Knock({"-4", "localhost", server_->command() + " S:0.0.0.0"});
    EXPECT_EQ(source.exitCode, cli::Success) << source.err.toStdString();
    EXPECT_TRUE(server_->waitForLog(kRuleAdded)) << server_->log().toStdString();
    // Two packets were sent and one is counted. The count comes after the wait for the rule, when
    // the second packet is known to have been handled.
    EXPECT_EQ(server_->log().count("SPA Packet from IP"), 1) << server_->log().toStdString();
}

TEST_F(SpaDoorRoot, BadFieldsSendNothingAndNameTheField) {
    const QString good = server_->command();
    // Each command spoils one field of a good one. replace() changes the string in place, hence
    // the copies of good. A colon cannot occur in Base64, so "K:" matches the field's label and
    // never a part of a key.
    const struct {
        QString command;
        const char* field;
    } cases[] = {
        {QString(good).replace("A:tcp/2222", "A:tcp/99999"), "SP field A:"},
        {QString(good).replace("K:", "K:*"), "SP field K:"},
        {QString(good).replace(" H:", " H:!"), "SP field H:"},
        {good + " P:0", "SP field P:"},
        {good + " S:::1", "SP field S:"},
        {QStringLiteral("SP A:tcp/2222 K:%1").arg(server_->key()), "SP field H: missing"},
        {good + " T:0", "SP field T:"},
        {good + " N:" + server_->key(), "SP field N:"},
        {good + " D:" + server_->hmacKey(), "SP field D:"},
    };
    for (const auto& c : cases) {
        const CliResult r = Knock({"127.0.0.1", c.command});
        EXPECT_EQ(r.exitCode, cli::ConversionError) << c.command.toStdString();
        EXPECT_TRUE(r.err.startsWith(QByteArray("tarrowin-knock: ") + c.field)) << r.err.toStdString();
        // The N: and D: cases put a key where another value belongs, so a message that quoted the
        // bad value would reveal it. Looking for the first 12 characters also catches a shortened
        // quotation.
        for (const QString& key : {server_->key(), server_->hmacKey()}) {
            EXPECT_FALSE(r.err.contains(key.left(12).toLatin1())) << r.err.toStdString();
            EXPECT_FALSE(r.out.contains(key.left(12).toLatin1())) << r.out.toStdString();
        }
    }
    // Over IPv6 the allow address cannot come from the route: S: must say it.
    const CliResult v6 = Knock({"::1", good});
    EXPECT_EQ(v6.exitCode, cli::ConversionError);
    EXPECT_TRUE(v6.err.startsWith("tarrowin-knock: SP field S:")) << v6.err.toStdString();
    // The result is not checked because no packet is expected. The call gives a packet sent by
    // mistake up to a second to appear before the log is searched.
    server_->waitForLog("SPA Packet", 1, 1000);
    EXPECT_FALSE(server_->log().contains("SPA Packet")) << server_->log().toStdString();
}

// A server that takes another HMAC digest than SHA-256 opens for a packet with that digest, and
// refuses the others.
TEST(SpaDigestRoot, OnlyTheServersDigestOpensTheDoor) {
    // An empty string in refused sends the command without a D: field.
    const struct {
        const char* serverDigest;
        const char* refused[2];
        const char* taken;
    } servers[] = {
        {"SHA384", {"", " D:sha512"}, " D:sha384"},
        {"SHA512", {" D:sha256", " D:sha384"}, " D:sha512"},
    };
    for (const auto& c : servers) {
        FwknopServer::Options options;
        options.hmacDigest = c.serverDigest;
        // The server lives for one pass of the loop, so each digest starts with a fresh log and
        // packets counts from 0 again.
        FwknopServer server(kDoor, options);
        if (server.problem().startsWith("SKIP: "))
            GTEST_SKIP() << server.problem().mid(6).toStdString();
        ASSERT_TRUE(server.problem().isEmpty()) << server.problem().toStdString();
        int packets = 0;
        for (const char* digest : c.refused) {
            const CliResult r = RunProgram("ip", server.exec(kCliPath, {"127.0.0.1", server.command() + digest}));
            EXPECT_EQ(r.exitCode, cli::Success) << r.err.toStdString();
            EXPECT_TRUE(server.waitForLog("SPA Packet from IP: 127.0.0.1", ++packets))
                << server.log().toStdString();
            // Uses the count raised just above: after the second refused packet the log must show
            // two packets and two failed comparisons, so an earlier failure cannot stand in for
            // the current one.
            EXPECT_TRUE(server.waitForLog("HMAC_COMPAREFAIL", packets, 2000))
                << c.serverDigest << digest << server.log().toStdString();
        }
        // Has to come before the packet with the right digest, which adds exactly such a rule.
        EXPECT_FALSE(server.log().contains("Added access rule")) << server.log().toStdString();
        const CliResult r = RunProgram("ip", server.exec(kCliPath, {"--verify", QString::number(kDoor), "127.0.0.1",
                                                                     server.command() + c.taken}));
        EXPECT_EQ(r.exitCode, cli::Success) << c.taken << r.err.toStdString() << server.log().toStdString();
        EXPECT_TRUE(server.waitForLog(kRuleAdded)) << server.log().toStdString();
        // The fourth character tells the two digests apart: '3' in SHA384 expects type 4, '5' in
        // SHA512 expects type 5.
        EXPECT_TRUE(server.log().contains(QByteArray("HMAC Type: ") + (c.serverDigest[3] == '3' ? "4" : "5")))
            << server.log().toStdString();
    }
}

// Three namespaces: the client (198.18.1.1), the server that forwards (198.18.1.2 toward the
// client, 198.18.2.1 toward the inside) and an internal host (198.18.2.2). The server's FORWARD
// chain drops what fwknopd does not let through.
// Keys made straight into a profile: the stanza printed for the server is the profile's keys, and
// the profile opens the door of a server given that stanza.
TEST(SpaKeygenRoot, KeysMadeIntoAProfileOpenTheDoorOfTheServerGivenTheStanza) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("doors.klf");
    const CliResult made = RunProgramWithInput(
        kCliPath, {"--spa-keygen", "--add", "door", "127.0.0.1", "SP A:tcp/2222 D:sha384", "--file", file,
                   "--password-fd", "0"},
        "pw\n");
    ASSERT_EQ(made.exitCode, cli::Success) << made.err.toStdString();
    // Returns the word that follows a name in the printed stanza, or an empty string. The pattern
    // is not tied to the start of a line, so KEY_BASE64 also fits the end of HMAC_KEY_BASE64; the
    // first match is taken, which makes the order of the printed lines matter.
    const auto value = [&made](const char* name) {
        const QRegularExpressionMatch m =
            QRegularExpression(QString::fromLatin1(name) + R"( +(\S+)\n)").match(QString::fromLatin1(made.out));
        return m.hasMatch() ? m.captured(1) : QString();
    };
    const QString key = value("KEY_BASE64");
    const QString hmacKey = value("HMAC_KEY_BASE64");
    ASSERT_FALSE(key.isEmpty()) << made.out.toStdString();
    EXPECT_EQ(value("HMAC_DIGEST_TYPE"), "SHA384");
    EXPECT_TRUE(made.err.contains("The keys are in the profile \"door\"")) << made.err.toStdString();
    const CliResult list = RunProgramWithInput(kCliPath, {"--list", "--file", file}, "pw\n");
    // Reading the profile back ties the two outputs together: the stored command must be the one
    // given, with the printed keys appended as K: and H:.
    EXPECT_EQ(list.out, QStringLiteral("door;127.0.0.1;SP A:tcp/2222 D:sha384 K:%1 H:%2\n").arg(key, hmacKey).toLatin1());

    FwknopServer::Options options;
    // The server gets its keys only from the printed stanza and the client gets them only from the
    // profile, so the door opens only if both hold the same ones.
    options.hmacDigest = "SHA384";
    options.key = key;
    options.hmacKey = hmacKey;
    FwknopServer server(kDoor, options);
    if (server.problem().startsWith("SKIP: "))
        GTEST_SKIP() << server.problem().mid(6).toStdString();
    ASSERT_TRUE(server.problem().isEmpty()) << server.problem().toStdString();
    const CliResult r = RunProgramWithInput(
        "ip", server.exec(kCliPath, {"--profile", "door", "--file", file, "--verify", "2222"}), "pw\n");
    EXPECT_EQ(r.exitCode, cli::Success) << r.err.toStdString() << server.log().toStdString();
    EXPECT_TRUE(r.out.contains("door open: 2222 answers")) << r.out.toStdString();
}

class SpaNatRoot : public ::testing::Test {
protected:
    static constexpr quint16 kForwarded = 55000; // the server's port that N: asks to forward
    static constexpr quint16 kLocalNat = 2022;   // the server's port that local NAT forwards
    static constexpr quint16 kService = 2200;    // the internal host's port

    void SetUp() override {
        FwknopServer::Options options;
        options.openPorts = QStringLiteral("tcp/%1,tcp/%2").arg(kForwarded).arg(kLocalNat);
        options.nat = true;
        server_ = std::make_unique<FwknopServer>(kDoor, options);
        if (server_->problem().startsWith("SKIP: "))
            GTEST_SKIP() << server_->problem().mid(6).toStdString();
        ASSERT_TRUE(server_->problem().isEmpty()) << server_->problem().toStdString();
        ASSERT_TRUE(client_.ready() && internal_.ready()) << client_.problem() << internal_.problem();
        const std::string& server = server_->namespaceName();
        // The links come before the routes, since a route needs its gateway to be reachable on a
        // configured interface, and before the service, which binds to an address that the second
        // link assigns.
        ASSERT_TRUE(LinkNamespaces(client_, "198.18.1.1/24", server_->network(), "198.18.1.2/24"));
        ASSERT_TRUE(LinkNamespaces(server_->network(), "198.18.2.1/24", internal_, "198.18.2.2/24"));
        // The default routes let the client's connection reach the inside and the replies find
        // their way back. With FORWARD set to drop, the ESTABLISHED rule carries the rest of a
        // connection, so what a knock must add is leave for its first packet.
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"ip", "-n", client_.name(), "route", "add", "default", "via", "198.18.1.2"},
                 {"ip", "-n", internal_.name(), "route", "add", "default", "via", "198.18.2.1"},
                 {"ip", "netns", "exec", server, "sysctl", "-qw", "net.ipv4.ip_forward=1"},
                 {"ip", "netns", "exec", server, "iptables", "-P", "FORWARD", "DROP"},
                 {"ip", "netns", "exec", server, "iptables", "-A", "FORWARD", "-m", "conntrack", "--ctstate",
                  "ESTABLISHED,RELATED", "-j", "ACCEPT"}})
            ASSERT_EQ(RunQuietly(args.front(), {args.begin() + 1, args.end()}), 0) << args.back();
        // A socket stays in the namespace in which it was created. It is opened inside the
        // internal host and can afterwards be used from the test's own thread through its
        // descriptor.
        internal_.enter([this] {
            SocketHandle service(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_in at{AF_INET, htons(kService), {}, {}};
            ::inet_pton(AF_INET, "198.18.2.2", &at.sin_addr);
            // service_ is set only when the socket, bind and listen have all succeeded, so the one
            // check after the call covers the three failures. An ASSERT in here would leave just
            // the lambda.
            if (service.isOpen() && ::bind(service.fd(), reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 &&
                ::listen(service.fd(), 64) == 0)
                service_ = std::move(service);
        });
        ASSERT_TRUE(service_.isOpen());
    }

    // A knock from the client's namespace that opens tcp/access and relays standard input to
    // the port.
    CliResult Connect(quint16 port, quint16 access, const QString& fields, const QByteArray& input) {
        // port is what the client connects to and access is what A: names; under NAT they differ.
        // The given fields are appended as they are and must start with a space. The number is
        // filled in by a call of its own because the form of arg() with several values takes
        // strings.
        const QString command =
            QStringLiteral("SP A:tcp/%1 K:%2 H:%3").arg(access).arg(server_->key(), server_->hmacKey()) + fields;
        return RunProgramWithInput("ip",
                                   NamespaceExec(client_, kCliPath,
                                                 {"--connect", QString::number(port), "--verify-timeout", "5000",
                                                  "198.18.1.2", command}),
                                   input);
    }

    std::unique_ptr<FwknopServer> server_;
    NetworkNamespace client_;
    NetworkNamespace internal_;
    SocketHandle service_;
};

TEST_F(SpaNatRoot, TheServerForwardsItsPortToTheInternalHost) {
    // The service on the internal host cannot be reached before: the server has nothing on the port.
    const CliResult before = RunProgram(
        "ip", NamespaceExec(client_, kCliPath, {"--verify", QString::number(kForwarded), "--verify-timeout", "300",
                                                "198.18.1.2", "PKD0"}));
    EXPECT_TRUE(before.out.contains("door closed")) << before.out.toStdString();

    QByteArray received;
    std::thread service = AnswerTheConnectionThatSpeaks(service_.fd(), received, "the internal host\n");
    const CliResult r =
        Connect(kForwarded, kService, QStringLiteral(" N:198.18.2.2,%1 T:40").arg(kForwarded), "hello inside\n");
    service.join();
    EXPECT_EQ(r.exitCode, cli::Success) << r.err.toStdString() << server_->log().toStdString();
    EXPECT_EQ(received, "hello inside\n");
    EXPECT_EQ(r.out, "the internal host\n");
    ASSERT_TRUE(server_->waitForLog("Added DNAT rule")) << server_->log().toStdString();
    EXPECT_TRUE(server_->log().contains("Message Type: 4 (Client timeout NAT access msg)"))
        << server_->log().toStdString();
    const QByteArray dnat = server_->rules("FWKNOP_PREROUTING");
    EXPECT_TRUE(dnat.contains("-s 198.18.1.1/32 -p tcp -m tcp --dport 55000"));
    EXPECT_TRUE(dnat.contains("-j DNAT --to-destination 198.18.2.2:2200")) << dnat.toStdString();
    // The FORWARD chain sees a packet after PREROUTING has rewritten its destination, so this rule
    // names port 2200 where the DNAT rule names 55000.
    EXPECT_TRUE(server_->rules("FWKNOP_FORWARD").contains("-s 198.18.1.1/32 -p tcp -m tcp --dport 2200"))
        << server_->rules("FWKNOP_FORWARD").toStdString();
    const qint64 expiry = ExpiryAfter(server_->log(), "Added DNAT rule to FWKNOP_PREROUTING");
    EXPECT_TRUE(dnat.contains("_exp_" + QByteArray::number(expiry))) << dnat.toStdString();
    EXPECT_TRUE(server_->log().contains("Client Timeout: 40"));
}

TEST_F(SpaNatRoot, LocalNatForwardsAPortOfTheServerToItsDoor) {
    QByteArray received;
    std::thread door = AnswerTheConnectionThatSpeaks(server_->doorSocket(), received, "the server's door\n");
    const CliResult r = Connect(kLocalNat, kDoor, QStringLiteral(" N:%1").arg(kLocalNat), "hello door\n");
    door.join();
    EXPECT_EQ(r.exitCode, cli::Success) << r.err.toStdString() << server_->log().toStdString();
    EXPECT_EQ(received, "hello door\n");
    EXPECT_EQ(r.out, "the server's door\n");
    ASSERT_TRUE(server_->waitForLog("Added DNAT rule")) << server_->log().toStdString();
    EXPECT_TRUE(server_->log().contains("Message Type: 5 (Local NAT access msg)")) << server_->log().toStdString();
    const QByteArray dnat = server_->rules("FWKNOP_PREROUTING");
    EXPECT_TRUE(dnat.contains("-s 198.18.1.1/32 -p tcp -m tcp --dport 2022"));
    EXPECT_TRUE(dnat.contains("-j DNAT --to-destination 198.18.1.2:2222")) << dnat.toStdString();
    // The rewritten connection ends at the server and is not forwarded, so the opening is looked
    // for in the rules for the door, with port 2222 after the rewrite.
    EXPECT_TRUE(server_->rules().contains("-s 198.18.1.1/32 -p tcp -m tcp --dport 2222"))
        << server_->rules().toStdString();
}

} // namespace
