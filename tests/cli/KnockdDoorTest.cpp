#include "CliRunner.h"
#include "cli/ExitCodes.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

#include <sys/prctl.h>
#include <unistd.h>

using namespace tarrowin;
using namespace tarrowin::test;

namespace {

const QString kKnockd = QStringLiteral("/usr/sbin/knockd");

// Polls a condition every 20 ms until it holds or the timeout passes.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A network namespace of the test's own with its loopback interface up, so that the daemon sees
// only the knocks of this test (a stray packet from the same address would reset its attempt).
class NetworkNamespace {
public:
    NetworkNamespace()
        : name_(
              QStringLiteral("tarrowin-knockd-%1-%2").arg(QCoreApplication::applicationPid()).arg(++count_)) {
        created_ = QProcess::execute("ip", {"netns", "add", name_}) == 0;
        up_ = created_ && QProcess::execute("ip", {"-n", name_, "link", "set", "lo", "up"}) == 0;
    }
    ~NetworkNamespace() {
        if (created_) {
            QProcess::execute("ip", {"netns", "del", name_});
        }
    }
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    bool ready() const { return up_; }
    // The arguments of "ip" that run a program inside the namespace.
    QStringList exec(const QString& program, const QStringList& args) const {
        return QStringList{"netns", "exec", name_, program} + args;
    }

private:
    static inline int count_ = 0;
    QString name_;
    bool created_ = false;
    bool up_ = false;
};

// Debian's knockd on the namespace's loopback interface with one door, a sequence of TCP, UDP and
// TCP knocks that touches a marker file in a temporary folder when it comes in. The daemon is
// killed when this goes, and also if the test process dies first.
class KnockDaemon {
public:
    explicit KnockDaemon(const NetworkNamespace& ns) {
        const QString dir = folder_.path();
        QFile config(dir + "/knockd.conf");
        if (!config.open(QIODevice::WriteOnly)) {
            return;
        }
        config.write(QStringLiteral("[options]\n"
                                    "    LogFile = %1/knockd.log\n"
                                    "    PidFile = %1/knockd.pid\n"
                                    "    Interface = lo\n"
                                    "[door]\n"
                                    "    sequence = 7000:tcp,7001:udp,7002:tcp\n"
                                    "    seq_timeout = 30\n"
                                    "    tcpflags = syn\n"
                                    "    command = /usr/bin/touch %1/door-opened\n")
                         .arg(dir)
                         .toUtf8());
        config.close();
        process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        process_.setProcessChannelMode(QProcess::MergedChannels);
        // "ip netns exec" replaces itself with knockd, so the process is the daemon itself.
        process_.start("ip", ns.exec(kKnockd, {"-c", config.fileName(), "-i", "lo"}));
    }

    ~KnockDaemon() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    KnockDaemon(const KnockDaemon&) = delete;
    KnockDaemon& operator=(const KnockDaemon&) = delete;

    // True once the daemon has its capture open on lo (it logs that before it reads packets).
    bool waitUntilListening() {
        return process_.waitForStarted() && WaitFor([this] {
                   return process_.state() == QProcess::Running &&
                          log().contains("starting up, listening on lo");
               });
    }

    QByteArray log() const {
        QFile file(folder_.path() + "/knockd.log");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    bool opened() const { return QFileInfo::exists(folder_.path() + "/door-opened"); }

private:
    QTemporaryDir folder_;
    QProcess process_;
};

class KnockdDoor : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "knockd captures packets and the test makes a network namespace: both need root; "
                            "run as root to include this test";
        }
        ASSERT_TRUE(QFileInfo::exists(kKnockd)) << "knockd is missing: run scripts/bootstrap";
        namespace_ = std::make_unique<NetworkNamespace>();
        ASSERT_TRUE(namespace_->ready()) << "could not make a network namespace with ip netns";
        daemon_ = std::make_unique<KnockDaemon>(*namespace_);
        ASSERT_TRUE(daemon_->waitUntilListening()) << "knockd did not start:\n"
                                                   << daemon_->log().toStdString();
    }

    void TearDown() override {
        daemon_.reset(); // before its namespace goes
        namespace_.reset();
    }

    void Knock(const QString& command) {
        const CliResult r =
            RunProgram("ip", namespace_->exec(kCliPath, {"--no-auto-delay", "127.0.0.1", command}));
        EXPECT_EQ(r.exitCode, cli::Success) << r.err.toStdString();
    }

    std::unique_ptr<NetworkNamespace> namespace_;
    std::unique_ptr<KnockDaemon> daemon_;
};

TEST_F(KnockdDoor, TheSequenceOpensTheDoor) {
    Knock("PKT7000U7001T7002");
    EXPECT_TRUE(WaitFor([this] { return daemon_->opened(); })) << daemon_->log().toStdString();
}

TEST_F(KnockdDoor, TheSequenceInTheWrongOrderDoesNot) {
    Knock("PKT7002U7001T7000");
    // The last of the reversed knocks is the first of the sequence: once the daemon logs that it
    // began an attempt with it, it has taken every knock before it too.
    ASSERT_TRUE(WaitFor([this] { return daemon_->log().contains("127.0.0.1: door: Stage 1"); }))
        << daemon_->log().toStdString();
    EXPECT_FALSE(daemon_->opened()) << daemon_->log().toStdString();
}

} // namespace
