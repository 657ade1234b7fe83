// ssh through a door: Debian's sshd behind a firewall rule that drops new connections, knockd
// lifting it for the knocking address, and tarrowin-knock --connect as ssh's ProxyCommand, all in
// a network namespace of the test's own.
#include "CliRunner.h"
#include "support/RuntimeFolder.h"
#include "support_qt/KnockDaemon.h"
#include "support_qt/QtBridge.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarrowin;
using namespace tarrowin::test;

namespace {

const QString kSshd = QStringLiteral("/usr/sbin/sshd");
const QString kSsh = QStringLiteral("/usr/bin/ssh");
const QString kScp = QStringLiteral("/usr/bin/scp");
const QString kIptables = QStringLiteral("/usr/sbin/iptables");
constexpr quint16 kSshPort = 2222;
const QString kKnock = QStringLiteral("PKT7300U7301T7302");

bool Succeeds(const QString& program, const QStringList& args) {
    return QProcess::execute(program, args) == 0;
}

class SshThroughDoorRoot : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "sshd, knockd and the firewall rules need root and a network namespace; run as "
                            "root to include this test";
        for (const QString& program : {kSshd, kSsh, kScp, kIptables, kKnockd})
            ASSERT_TRUE(QFileInfo::exists(program))
                << program.toStdString() << " is missing: run scripts/bootstrap";
        ASSERT_TRUE(folder_.isValid());
        const QString dir = folder_.path();
        namespace_ = std::make_unique<NetworkNamespace>();
        ASSERT_TRUE(namespace_->ready()) << "could not make a network namespace with ip netns";
        // New connections to the ssh port are dropped, as a filtering firewall does.
        ASSERT_TRUE(Succeeds("ip", NamespaceExec(*namespace_, kIptables,
                                                 {"-A", "INPUT", "-p", "tcp", "--dport",
                                                  QString::number(kSshPort), "--syn", "-j", "DROP"})))
            << "iptables cannot add a rule in the namespace";
        // A throwaway host key and user key.
        for (const char* key : {"host_key", "user_key"})
            ASSERT_TRUE(Succeeds("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", dir + "/" + key}));
        ASSERT_TRUE(QFile::copy(dir + "/user_key.pub", dir + "/authorized_keys"));
        QFile config(dir + "/sshd_config");
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        // StrictModes would refuse the key file in a temporary folder below the world-writable /tmp.
        config.write(QStringLiteral("ListenAddress 127.0.0.1\n"
                                    "HostKey %1/host_key\n"
                                    "PidFile none\n"
                                    "AuthorizedKeysFile %1/authorized_keys\n"
                                    "StrictModes no\n"
                                    "PasswordAuthentication no\n"
                                    "KbdInteractiveAuthentication no\n"
                                    "PermitRootLogin prohibit-password\n"
                                    "UsePAM no\n"
                                    "Subsystem sftp internal-sftp\n")
                         .arg(dir)
                         .toUtf8());
        config.close();
        // sshd's privilege separation needs its empty folder, which the ssh service makes at start.
        ::mkdir("/run/sshd", 0755);
        sshd_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        sshd_.setProcessChannelMode(QProcess::MergedChannels);
        // sshd re-executes itself for each connection, so it is started by its full path.
        sshd_.start("ip",
                    NamespaceExec(*namespace_, kSshd,
                                  {"-D", "-e", "-f", config.fileName(), "-p", QString::number(kSshPort)}));
        ASSERT_TRUE(sshd_.waitForStarted());
        ASSERT_TRUE(WaitFor([this] {
            sshd_.waitForReadyRead(50);
            sshdLog_ += sshd_.readAll();
            return sshdLog_.contains("Server listening on 127.0.0.1 port");
        })) << "sshd did not start:\n"
            << sshdLog_.toStdString();
        // The knock lets the knocking address through to the ssh port.
        daemon_ = std::make_unique<KnockDaemon>(
            *namespace_, QStringLiteral("[ssh]\n"
                                        "    sequence = 7300:tcp,7301:udp,7302:tcp\n"
                                        "    seq_timeout = 30\n"
                                        "    tcpflags = syn\n"
                                        "    command = %2 -I INPUT -s %IP% -p tcp --dport %3 -j ACCEPT\n")
                             .arg(kIptables)
                             .arg(kSshPort));
        ASSERT_TRUE(daemon_->waitUntilListening()) << "knockd did not start:\n"
                                                   << daemon_->log().toStdString();
    }

    void TearDown() override {
        daemon_.reset();
        if (sshd_.state() != QProcess::NotRunning) {
            sshd_.kill();
            sshd_.waitForFinished();
        }
        namespace_.reset();
    }

    // The options of ssh and scp (the first of an option counts): the throwaway key, no configuration of the
    // machine's own, and the host key taken on first use into a file of the test's own.
    QStringList sshOptions(const QString& proxyCommand) const {
        QStringList options{"-F", "/dev/null",
                            "-i", folder_.path() + "/user_key",
                            "-o", "IdentitiesOnly=yes",
                            "-o", "BatchMode=yes",
                            "-o", "StrictHostKeyChecking=accept-new",
                            "-o", "UserKnownHostsFile=" + folder_.path() + "/known_hosts",
                            "-o", "ConnectTimeout=20"};
        if (!proxyCommand.isEmpty())
            options << "-o"
                    << "ProxyCommand=" + proxyCommand;
        return options;
    }

    QString proxyCommand(const QString& knock = kKnock) const {
        return QStringLiteral("%1 --no-auto-delay --connect %p %h %2").arg(kCliPath, knock);
    }

    CliResult ssh(const QStringList& options, const QStringList& command) {
        return RunProgram(
            "ip", NamespaceExec(*namespace_, kSsh,
                                options + QStringList{"-p", QString::number(kSshPort), "root@127.0.0.1"} +
                                    command));
    }

    QTemporaryDir folder_;
    std::unique_ptr<NetworkNamespace> namespace_;
    QProcess sshd_;
    QByteArray sshdLog_;
    std::unique_ptr<KnockDaemon> daemon_;
};

TEST_F(SshThroughDoorRoot, SshGoesThroughTheDoorItsProxyCommandOpened) {
    // Without the knock the firewall drops the connection.
    const CliResult direct = ssh(QStringList{"-o", "ConnectTimeout=2"} + sshOptions({}), {"echo", "ok"});
    EXPECT_NE(direct.exitCode, 0);
    EXPECT_FALSE(direct.out.contains("ok"));
    // A knock without its first port leaves it closed: the door is not seen, and ssh gets no
    // connection. (One in the wrong order would spoil the daemon's next attempt: its last knock
    // is the sequence's first.)
    const CliResult wrong =
        ssh(sshOptions(QStringLiteral("%1 --no-auto-delay --verify-timeout 500 --connect %p %h "
                                      "PKU7301T7302")
                           .arg(kCliPath)),
            {"echo", "ok"});
    EXPECT_NE(wrong.exitCode, 0);
    EXPECT_TRUE(wrong.err.contains("door closed: 2222 did not answer within 500 ms"))
        << wrong.err.toStdString();

    // Without --verbose the knock leaves nothing on ssh's standard error; with it, its log.
    const CliResult through = ssh(sshOptions(proxyCommand()), {"echo", "ok"});
    EXPECT_EQ(through.exitCode, 0) << through.err.toStdString() << daemon_->log().toStdString();
    EXPECT_EQ(through.out, "ok\n");
    EXPECT_FALSE(through.err.contains("Send to Host:")) << through.err.toStdString();
    EXPECT_FALSE(through.err.contains("door open")) << through.err.toStdString();
    const CliResult verbose = ssh(sshOptions(proxyCommand() + " --verbose"), {"echo", "ok"});
    EXPECT_EQ(verbose.exitCode, 0) << verbose.err.toStdString() << daemon_->log().toStdString();
    EXPECT_EQ(verbose.out, "ok\n");
    EXPECT_TRUE(verbose.err.contains("door open: 2222 answers after ")) << verbose.err.toStdString();
}

// The running tarrowin-knock processes that are children of ssh: its ProxyCommand (whose shell
// replaced itself with tarrowin-knock).
QList<int> ProxyCommandsOf(qint64 ssh) {
    QList<int> pids;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        QFile stat("/proc/" + entry + "/stat");
        QFile cmdline("/proc/" + entry + "/cmdline");
        if (entry.toInt() > 0 && cmdline.open(QIODevice::ReadOnly) &&
            cmdline.readAll().startsWith(kCliPath.toLocal8Bit()) && stat.open(QIODevice::ReadOnly)) {
            const QByteArray fields = stat.readAll();
            // pid (comm) state ppid ...; a zombie has ended.
            const QList<QByteArray> after = fields.mid(fields.lastIndexOf(')') + 2).split(' ');
            if (after.size() > 1 && after[0] != "Z" && after[1].toLongLong() == ssh)
                pids << entry.toInt();
        }
    }
    return pids;
}

// With --fdpass ssh gets the connection itself and the ProxyCommand ends once it has handed it over:
// none runs while the session does.
TEST_F(SshThroughDoorRoot, SshTakesTheConnectionThroughTheDoorWithFdpass) {
    QProcess session;
    session.start("ip", NamespaceExec(*namespace_, kSsh,
                                      QStringList{"-o", "ProxyUseFdpass=yes"} +
                                          sshOptions(proxyCommand() + " --fdpass") +
                                          QStringList{"-p", QString::number(kSshPort), "root@127.0.0.1",
                                                      "echo started; sleep 30"}));
    ASSERT_TRUE(session.waitForStarted());
    ASSERT_TRUE(WaitFor([&session] {
        session.waitForReadyRead(50);
        return session.peek(64).startsWith("started");
    })) << session.readAllStandardError().toStdString();
    EXPECT_TRUE(ProxyCommandsOf(session.processId()).isEmpty()) << "the ProxyCommand outlived the handover";
    session.kill();
    session.waitForFinished();

    const CliResult r = ssh(
        QStringList{"-o", "ProxyUseFdpass=yes"} + sshOptions(proxyCommand() + " --fdpass"), {"echo", "ok"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString() << daemon_->log().toStdString();
    EXPECT_EQ(r.out, "ok\n");
    // ssh without ProxyUseFdpass gives a pipe: a clear error before anything is knocked.
    const CliResult pipe = ssh(sshOptions(proxyCommand() + " --fdpass"), {"echo", "ok"});
    EXPECT_NE(pipe.exitCode, 0);
    EXPECT_TRUE(pipe.err.contains("tarrowin-knock: standard output is not a Unix socket: passing the "
                                  "connection needs ssh's ProxyUseFdpass yes"))
        << pipe.err.toStdString();
}

// Copies a file of `mib` MiB of random bytes to the namespace's sshd with scp and these options,
// and checks that it arrives whole.
void ExpectCopyArrivesWhole(const NetworkNamespace& ns, const QString& folder, const QStringList& scpOptions,
                            int mib) {
    const QString source = folder + "/payload";
    const QString copy = folder + "/copy";
    QFile::remove(copy);
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        std::mt19937_64 random(42);
        QByteArray chunk(1 << 20, Qt::Uninitialized);
        for (int i = 0; i < mib; ++i) {
            for (qsizetype j = 0; j + 8 <= chunk.size(); j += 8) {
                const quint64 value = random();
                std::memcpy(chunk.data() + j, &value, 8);
            }
            ASSERT_EQ(file.write(chunk), chunk.size());
        }
    }
    const CliResult r =
        RunProgram("ip", NamespaceExec(ns, kScp, scpOptions + QStringList{source, "root@127.0.0.1:" + copy}), 300000);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const auto sha256 = [](const QString& path) {
        QFile file(path);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result().toHex() : QByteArray();
    };
    EXPECT_EQ(QFileInfo(copy).size(), qint64(mib) << 20);
    EXPECT_EQ(sha256(copy), sha256(source));
}

TEST_F(SshThroughDoorRoot, AFileCopiedThroughTheDoorArrivesWhole) {
    ExpectCopyArrivesWhole(*namespace_, folder_.path(),
                           sshOptions(proxyCommand() + " --quiet") + QStringList{"-P", QString::number(kSshPort)}, 50);
}

// scp with the connection handed over (no relay), and through a forwarder (no ProxyCommand at all).
TEST_F(SshThroughDoorRoot, AFileCopiedWithFdpassOrThroughTheForwarderArrivesWhole) {
    {
        SCOPED_TRACE("--fdpass");
        ExpectCopyArrivesWhole(*namespace_, folder_.path(),
                               QStringList{"-o", "ProxyUseFdpass=yes"} + sshOptions(proxyCommand() + " --fdpass") +
                                   QStringList{"-P", QString::number(kSshPort)},
                               16);
    }
    SCOPED_TRACE("--listen");
    QProcess forwarder;
    forwarder.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    forwarder.start("ip", NamespaceExec(*namespace_, kCliPath,
                                        {"--no-auto-delay", "--listen", "127.0.0.1:2300", "--connect",
                                         QString::number(kSshPort), "127.0.0.1", kKnock}));
    ASSERT_TRUE(forwarder.waitForStarted());
    QByteArray log;
    ASSERT_TRUE(WaitFor([&] {
        forwarder.waitForReadyRead(50);
        log += forwarder.readAllStandardError();
        return log.contains("forwarding 127.0.0.1:2300 through the door to port 2222");
    })) << log.toStdString();
    ExpectCopyArrivesWhole(*namespace_, folder_.path(), sshOptions({}) + QStringList{"-P", "2300"}, 16);
    // `ip netns exec` runs the forwarder as itself: the signal reaches it.
    ASSERT_EQ(::kill(static_cast<pid_t>(forwarder.processId()), SIGTERM), 0);
    ASSERT_TRUE(forwarder.waitForFinished(10000));
    EXPECT_EQ(forwarder.exitCode(), 0) << forwarder.readAllStandardError().toStdString();
}

// ssh under BatchMode, with no terminal anywhere, knocks a profile through the agent; after --lock
// the same ssh ends with the ProxyCommand's status 9 and why.
TEST_F(SshThroughDoorRoot, BatchModeSshGoesThroughWithTheAgentAndNotAfterTheLock) {
    const RuntimeFolder runtime(folder_.path().toStdString());
    ASSERT_FALSE(runtime.path().empty());
    const QString file = folder_.path() + "/profiles.klf";
    const QStringList onFile{"--file", file, "--password-fd", "0"};
    ASSERT_EQ(RunProgramWithInput(kCliPath, QStringList{"--add", "door", "127.0.0.1", kKnock} + onFile, "pw-1\n")
                  .exitCode,
              0);
    const CliResult unlock = RunProgramWithInput(kCliPath, QStringList{"--unlock"} + onFile, "pw-1\n");
    ASSERT_EQ(unlock.exitCode, 0) << unlock.err.toStdString();
    const QString proxy = QStringLiteral("%1 --profile door --file %2 --no-auto-delay --connect %p").arg(kCliPath, file);
    // setsid: no controlling terminal, as under cron or an IDE.
    const auto batchSsh = [&] {
        return RunProgram("ip", NamespaceExec(*namespace_, "/usr/bin/setsid",
                                              QStringList{"-w", kSsh} + sshOptions(proxy) +
                                                  QStringList{"-p", QString::number(kSshPort), "root@127.0.0.1",
                                                              "echo", "ok"}));
    };
    const CliResult through = batchSsh();
    EXPECT_EQ(through.exitCode, 0) << through.err.toStdString() << daemon_->log().toStdString();
    EXPECT_EQ(through.out, "ok\n");

    ASSERT_EQ(RunProgram(kCliPath, {"--lock", "--file", file}).exitCode, 0);
    const CliResult locked = batchSsh();
    EXPECT_NE(locked.exitCode, 0);
    EXPECT_FALSE(locked.out.contains("ok"));
    EXPECT_TRUE(locked.err.contains("No terminal to read the password from")) << locked.err.toStdString();
}

// ssh killed while its session runs: the ProxyCommand ends too, and nothing of it stays behind.
TEST_F(SshThroughDoorRoot, KillingSshEndsTheRelay) {
    QProcess ssh;
    ssh.start("ip", NamespaceExec(*namespace_, kSsh,
                                  sshOptions(proxyCommand() + " --quiet") +
                                      QStringList{"-p", QString::number(kSshPort), "root@127.0.0.1",
                                                  "echo started; sleep 60"}));
    ASSERT_TRUE(ssh.waitForStarted());
    ASSERT_TRUE(WaitFor([&ssh] {
        ssh.waitForReadyRead(50);
        return ssh.peek(64).startsWith("started");
    })) << ssh.readAllStandardError().toStdString();
    const QList<int> running = ProxyCommandsOf(ssh.processId());
    ASSERT_EQ(running.size(), 1);
    ::kill(static_cast<pid_t>(ssh.processId()), SIGKILL);
    ssh.waitForFinished();
    EXPECT_TRUE(WaitFor(
        [&] {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(running[0]));
            return !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
        },
        std::chrono::seconds(10)))
        << "tarrowin-knock still runs after ssh was killed";
}

} // namespace
