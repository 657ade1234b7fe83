#include "CliRunner.h"
#include "cli/ExitCodes.h"
#include "support_qt/FwknopServer.h"

#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include <poll.h>
#include <sys/socket.h>

using namespace tarrowin;
using namespace tarrowin::test;

namespace {

constexpr quint16 kDoor = 2222;

class SpaDoorRoot : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<FwknopServer>(kDoor);
        if (server_->problem().startsWith("SKIP: "))
            GTEST_SKIP() << server_->problem().mid(6).toStdString();
        ASSERT_TRUE(server_->problem().isEmpty()) << server_->problem().toStdString();
    }

    CliResult Knock(const QStringList& args) { return RunProgram("ip", server_->exec(kCliPath, args)); }
    // One connection attempt to the door, from inside the namespace.
    QByteArray Verify() {
        const CliResult r =
            Knock({"--verify", QString::number(kDoor), "--verify-timeout", "300", "127.0.0.1", "PKD0"});
        return r.out.trimmed().split('\n').last();
    }

    std::unique_ptr<FwknopServer> server_;
};

const QByteArray kRuleAdded = "Added access rule to FWKNOP_INPUT for 127.0.0.1 -> 0.0.0.0/0 tcp/2222";

TEST_F(SpaDoorRoot, ThePacketOpensTheDoorAndTheLogShowsNoKey) {
    EXPECT_EQ(Verify(), "door closed: 2222 did not answer within 300 ms");
    const CliResult r = Knock({"--verify", "2222", "127.0.0.1", server_->command()});
    EXPECT_EQ(r.exitCode, cli::Success) << r.err.toStdString() << server_->log().toStdString();
    EXPECT_TRUE(r.out.startsWith("Send to Host:127.0.0.1 Strategy:Single Packet Authorization(SP) \n"
                                 ">>spa:62201 tcp/2222\n"
                                 "door open: 2222 answers"))
        << r.out.toStdString();
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    EXPECT_TRUE(server_->waitForLog(kRuleAdded)) << server_->log().toStdString();
    EXPECT_TRUE(server_->rules().contains("-s 127.0.0.1/32 -p tcp -m tcp --dport 2222"))
        << server_->rules().toStdString();
}

TEST_F(SpaDoorRoot, AProfileOfTheFileOpensTheDoor) {
    QTemporaryDir dir;
    const QString file = dir.filePath("doors.klf");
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
    // The door answers the connection that brings bytes: it reads them up to the client's
    // half-close, replies and closes. Attempts the client gave up bring nothing and are passed by.
    QByteArray received;
    std::thread door([&] {
        for (;;) {
            pollfd listening{server_->doorSocket(), POLLIN, 0};
            if (::poll(&listening, 1, 20000) != 1)
                return;
            const SocketHandle peer(::accept4(server_->doorSocket(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!peer.isOpen())
                return;
            char buffer[256];
            for (;;) {
                pollfd in{peer.fd(), POLLIN, 0};
                if (::poll(&in, 1, 20000) != 1)
                    return;
                const ssize_t n = ::recv(peer.fd(), buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                received.append(buffer, n);
            }
            if (received.isEmpty())
                continue;
            const QByteArray reply = "through the door\n";
            ::send(peer.fd(), reply.constData(), reply.size(), MSG_NOSIGNAL);
            return;
        }
    });
    const CliResult r = RunProgramWithInput(
        "ip", server_->exec(kCliPath, {"--verbose", "--connect", "2222", "127.0.0.1", server_->command()}),
        "hello door\n");
    door.join();
    EXPECT_EQ(r.exitCode, cli::Success) << r.err.toStdString() << server_->log().toStdString();
    EXPECT_EQ(received, "hello door\n");
    EXPECT_EQ(r.out, "through the door\n");
    EXPECT_TRUE(r.err.contains(">>spa:62201 tcp/2222\n")) << r.err.toStdString();
    EXPECT_TRUE(server_->waitForLog(kRuleAdded)) << server_->log().toStdString();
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
    QSet<QByteArray> digits;
    for (const QByteArray& line : server_->log().split('\n'))
        if (line.contains("Random Value"))
            digits.insert(line.simplified());
    EXPECT_EQ(digits.size(), 2) << server_->log().toStdString();
    EXPECT_TRUE(server_->log().contains(kRuleAdded)) << server_->log().toStdString();
    EXPECT_FALSE(server_->log().contains("eplay")) << server_->log().toStdString();
}

TEST_F(SpaDoorRoot, AWrongKeyOpensNothing) {
    const QString otherKey = QByteArray(32, 'x').toBase64();
    const QString otherHmac = QByteArray(64, 'y').toBase64();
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
        EXPECT_TRUE(server_->waitForLog("SPA Packet from IP: 127.0.0.1", ++received))
            << server_->log().toStdString();
        EXPECT_TRUE(server_->waitForLog(c.rejection, 1, 2000)) << server_->log().toStdString();
    }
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
    EXPECT_EQ(server_->log().count("SPA Packet from IP"), 1) << server_->log().toStdString();
}

TEST_F(SpaDoorRoot, BadFieldsSendNothingAndNameTheField) {
    const QString good = server_->command();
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
    };
    for (const auto& c : cases) {
        const CliResult r = Knock({"127.0.0.1", c.command});
        EXPECT_EQ(r.exitCode, cli::ConversionError) << c.command.toStdString();
        EXPECT_TRUE(r.err.startsWith(QByteArray("tarrowin-knock: ") + c.field)) << r.err.toStdString();
        for (const QString& key : {server_->key(), server_->hmacKey()}) {
            EXPECT_FALSE(r.err.contains(key.left(12).toLatin1())) << r.err.toStdString();
            EXPECT_FALSE(r.out.contains(key.left(12).toLatin1())) << r.out.toStdString();
        }
    }
    // Over IPv6 the allow address cannot come from the route: S: must say it.
    const CliResult v6 = Knock({"::1", good});
    EXPECT_EQ(v6.exitCode, cli::ConversionError);
    EXPECT_TRUE(v6.err.startsWith("tarrowin-knock: SP field S:")) << v6.err.toStdString();
    server_->waitForLog("SPA Packet", 1, 1000);
    EXPECT_FALSE(server_->log().contains("SPA Packet")) << server_->log().toStdString();
}

} // namespace
