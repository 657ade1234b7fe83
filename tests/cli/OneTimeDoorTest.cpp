#include "CliRunner.h"
#include "cli/ExitCodes.h"
#include "support/LoopbackTcpListener.h"
#include "support/RuntimeFolder.h"
#include "support_qt/KnockDaemon.h"
#include "support_qt/LoopbackCapture.h"
#include "support_qt/QtBridge.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarrowin;
using namespace tarrowin::test;

namespace {

constexpr quint16 kDoorPort = 7399;
const QByteArray kPassword = "Secret-1\n";

// knockd's door of one-time sequences: each opening starts a listener on kDoorPort for a while.
QString Doors() {
    return QStringLiteral("[once]\n"
                          "    one_time_sequences = %1/sequences\n"
                          "    seq_timeout = 30\n"
                          "    tcpflags = syn\n"
                          "    command = LISTENER %2 2 &\n")
        .replace(QLatin1String("LISTENER"), QStringLiteral(TARROWIN_DOOR_LISTENER))
        .replace(QLatin1String("%2"), QString::number(kDoorPort));
}

const QByteArray kSequences = "7500,7501:udp,7502\n7510,7511:udp,7512\n7520,7521:udp,7522\n";

// A knock daemon with a door of one-time sequences in a namespace, and a profile file that the
// import made from its configuration. With an agent (the parameter), the knocks ask it for the
// profile and leave the writes to it; without, they unlock the file themselves.
class OneTimeDoorRoot : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "knockd and the network namespace need root; run as root to include this test";
        ASSERT_TRUE(QFileInfo::exists(kKnockd)) << "knockd is missing: run scripts/bootstrap";
        ASSERT_TRUE(dir_.isValid());
        runtimeFolder_ = std::make_unique<RuntimeFolder>(dir_.path().toStdString());
        ASSERT_FALSE(runtimeFolder_->path().empty());
        file_ = dir_.filePath(QStringLiteral("profiles.klf"));
        namespace_ = std::make_unique<NetworkNamespace>();
        ASSERT_TRUE(namespace_->ready()) << "could not make a network namespace with ip netns";
    }

    void TearDown() override {
        if (agent_)
            run({"--lock"});
        daemon_.reset();
        namespace_.reset();
    }

    // The daemon with these sequences; the profile "once" imported from a copy of its file.
    void Start(const QByteArray& sequences, const QString& host = QStringLiteral("127.0.0.1")) {
        daemon_ = std::make_unique<KnockDaemon>(*namespace_, Doors());
        QFile server(daemon_->folder() + "/sequences");
        ASSERT_TRUE(server.open(QIODevice::WriteOnly));
        server.write(sequences);
        server.close();
        ASSERT_TRUE(daemon_->waitUntilListening()) << daemon_->log().toStdString();
        // The server's file copied to the client, as it would be from another machine.
        const QString copy = dir_.filePath(QStringLiteral("copied-sequences"));
        ASSERT_TRUE(QFile::copy(server.fileName(), copy));
        const CliResult import = run({"--import-knockd", daemon_->configPath(), "--host", host, "--sequences", copy},
                                     kPassword);
        ASSERT_EQ(import.exitCode, cli::Success) << import.err.toStdString();
        if (GetParam()) {
            const CliResult unlock = run({"--unlock"}, kPassword);
            ASSERT_EQ(unlock.exitCode, cli::Success) << unlock.err.toStdString();
            agent_ = true;
        }
    }

    // tarrowin-knock on the test's file, outside the namespace; the password on standard input.
    CliResult run(QStringList args, const QByteArray& password = {}) {
        args << "--file" << file_;
        if (!password.isEmpty())
            args << "--password-fd" << "0";
        return RunProgramWithInput(kCliPath, args, password);
    }

    QStringList knockArgs(const QStringList& more) const {
        QStringList args = QStringList{"--profile", "once", "--file", file_, "--no-auto-delay"} + more;
        if (!agent_)
            args << "--password-fd" << "0";
        return NamespaceExec(*namespace_, kCliPath, args);
    }

    // A knock of the profile in the namespace.
    CliResult knock(const QStringList& more = {"--verify", QString::number(kDoorPort)}) {
        return RunProgramWithInput("ip", knockArgs(more), agent_ ? QByteArray() : kPassword);
    }

    QByteArray storedCommand() {
        const CliResult list = run({"--list"}, kPassword);
        EXPECT_EQ(list.exitCode, cli::Success) << list.err.toStdString();
        return list.out.trimmed().split(';').value(2);
    }

    int openings() const { return daemon_->log().count("once: OPEN SESAME"); }

    QByteArray serverSequences() const {
        QFile file(daemon_->folder() + "/sequences");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir_;
    QString file_;
    bool agent_ = false;
    std::unique_ptr<RuntimeFolder> runtimeFolder_;
    std::unique_ptr<NetworkNamespace> namespace_;
    std::unique_ptr<KnockDaemon> daemon_;
};

// Each knock takes the next sequence, and each opens the door; a sequence knockd took is gone
// from the profile, and a replay of one (sent as a plain command) opens nothing.
TEST_P(OneTimeDoorRoot, EachKnockOpensWithTheNextSequenceAndAReplayDoesNot) {
    Start(kSequences);
    EXPECT_EQ(storedCommand(), "PKO/T7500U7501T7502/T7510U7511T7512/T7520U7521T7522");
    const char* sent[] = {">>tcp:7500\n>>udp:7501\n>>tcp:7502\ndoor open", ">>tcp:7510\n>>udp:7511\n>>tcp:7512\ndoor open",
                          ">>tcp:7520\n>>udp:7521\n>>tcp:7522\ndoor open"};
    const char* left[] = {"PKO/T7510U7511T7512/T7520U7521T7522", "PKO/T7520U7521T7522", "PKO"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const CliResult r = knock();
        EXPECT_EQ(r.exitCode, cli::Success) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(sent[i])) << r.out.toStdString();
        EXPECT_TRUE(WaitFor([&] { return openings() == i + 1; })) << daemon_->log().toStdString();
        EXPECT_EQ(storedCommand(), left[i]);
        if (i == 0) {
            // The first sequence again, as one who caught it would send it.
            const CliResult replay = RunProgram(
                "ip", NamespaceExec(*namespace_, kCliPath, {"--no-auto-delay", "127.0.0.1", "PKT7500U7501T7502"}));
            EXPECT_EQ(replay.exitCode, cli::Success) << replay.err.toStdString();
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            EXPECT_EQ(openings(), 1) << daemon_->log().toStdString();
        }
    }
    // knockd marked all three used in its own file.
    EXPECT_EQ(serverSequences().count("#"), 3) << serverSequences().toStdString();
}

// Two clients started at once take turns: both get in, with different sequences.
TEST_P(OneTimeDoorRoot, TwoClientsAtOnceTakeTurns) {
    Start(kSequences);
    QProcess first;
    QProcess second;
    for (QProcess* p : {&first, &second})
        p->start("ip", knockArgs({"--verify", QString::number(kDoorPort)}));
    for (QProcess* p : {&first, &second}) {
        ASSERT_TRUE(p->waitForStarted());
        p->write(agent_ ? QByteArray() : kPassword);
        p->closeWriteChannel();
    }
    QByteArray outs;
    for (QProcess* p : {&first, &second}) {
        ASSERT_TRUE(p->waitForFinished(60000));
        const QByteArray out = p->readAllStandardOutput();
        EXPECT_EQ(p->exitCode(), cli::Success) << out.toStdString() << p->readAllStandardError().toStdString();
        outs += out;
    }
    EXPECT_EQ(outs.count(">>tcp:7500\n"), 1) << outs.toStdString();
    EXPECT_EQ(outs.count(">>tcp:7510\n"), 1) << outs.toStdString();
    EXPECT_EQ(outs.count("door open"), 2) << outs.toStdString();
    EXPECT_TRUE(WaitFor([&] { return openings() == 2; })) << daemon_->log().toStdString();
    EXPECT_EQ(storedCommand(), "PKO/T7520U7521T7522");
}

// A door whose sequences are all used sends nothing and says so, with a status of its own; the
// same without a door wait, where a sequence counts as used once it is sent.
TEST_P(OneTimeDoorRoot, NoSequenceLeftSendsNothing) {
    bool ipv6 = false;
    InNetworkNamespace(namespace_->name(), [&ipv6] { ipv6 = HaveIPv6Loopback(); });
    if (!ipv6)
        GTEST_SKIP() << "no IPv6 on the namespace's loopback, which the capture watches";
    Start("#000,1,2\n7530,7531:udp,7532\n", QStringLiteral("::1"));
    LoopbackCapture capture(QString::fromStdString(namespace_->name()));
    ASSERT_TRUE(capture.ok());
    const CliResult used = knock({});
    EXPECT_EQ(used.exitCode, cli::Success) << used.err.toStdString();
    EXPECT_TRUE(WaitFor([&] { return openings() == 1; })) << daemon_->log().toStdString();
    EXPECT_EQ(storedCommand(), "PKO");
    EXPECT_FALSE(capture.takeIPv6().empty());

    for (const QStringList& more : {QStringList{}, QStringList{"--verify", QString::number(kDoorPort)}}) {
        const CliResult none = knock(more);
        EXPECT_EQ(none.exitCode, cli::NoSequencesLeft) << none.err.toStdString();
        EXPECT_TRUE(none.err.contains("has no one-time sequences left: nothing was sent")) << none.err.toStdString();
        EXPECT_EQ(none.out, "");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int toDoor = 0;
    for (const auto& s : capture.takeIPv6())
        toDoor += s.destinationPort >= 7500 && s.destinationPort < 7600;
    EXPECT_EQ(toDoor, 0);
    EXPECT_EQ(openings(), 1);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutAgent, OneTimeDoorRoot, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Agent" : "Unlocked"; });

} // namespace
