// tarrowin-knock --connect: knock, wait for the door, then standard input and output joined to the
// connection, against peers on loopback.
#include "CliRunner.h"
#include "cli/ExitCodes.h"
#include "support/Sanitizer.h"
#include "support/LoopbackTcpListener.h"
#include "support/ProfileFiles.h"
#include "support/StreamBytes.h"
#include "support_qt/QtBridge.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarrowin;
using namespace tarrowin::test;
using namespace std::chrono_literals;

extern char** environ;

namespace {

void WriteAll(int fd, const QByteArray& bytes) {
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n =
            ::send(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += n;
    }
}

// A peer on a loopback port that takes one connection and plays its part on it on a thread of
// its own; the bytes it received until the end of the stream are kept.
class Peer {
public:
    explicit Peer(std::function<void(SocketHandle&)> part) : listener_(OpenSocket(AF_INET, SOCK_STREAM)) {
        const SocketAddress loopback = LoopbackAddress(AF_INET);
        if (::bind(listener_.fd(), loopback.get(), loopback.size()) != 0 || ::listen(listener_.fd(), 4) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port_ = BoundPort(listener_);
        thread_ = std::thread([this, part] {
            pollfd p{listener_.fd(), POLLIN, 0};
            if (::poll(&p, 1, 30000) <= 0)
                return;
            SocketHandle connection(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
            ++accepted_;
            part(connection);
        });
    }
    ~Peer() {
        ::shutdown(listener_.fd(), SHUT_RDWR); // wakes a wait for a connection that never came
        join();
    }
    quint16 port() const { return port_; }
    int accepted() const { return accepted_; }
    // Waits until the peer has played its part.
    void join() {
        if (thread_.joinable())
            thread_.join();
    }

private:
    SocketHandle listener_;
    quint16 port_ = 0;
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

// The command line's program with args, as posix_spawn takes them: the words own the bytes that
// the pointers of the vector (ended by a null pointer) point into.
struct SpawnArgv {
    SpawnArgv(const QStringList& args) {
        words << kCliPath.toLocal8Bit();
        for (const QString& arg : args)
            words << arg.toLocal8Bit();
        for (QByteArray& w : words)
            pointers.push_back(w.data());
        pointers.push_back(nullptr);
    }
    QList<QByteArray> words;
    std::vector<char*> pointers;
};

QStringList ConnectArgs(quint16 port, const ClosedLoopbackPort& knocked, QStringList more = {}) {
    return QStringList{"--no-auto-delay", "--connect", QString::number(port), "127.0.0.1",
                       QStringLiteral("PKT%1").arg(knocked.port())} +
           more;
}

TEST(ConnectMode, StandardOutputHoldsOnlyThePeersBytesAndTheLogGoesToStandardErrorWithVerbose) {
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "--verbose" : "no --verbose");
        const QByteArray greeting = "SSH-2.0-peer\r\n" + QtBytes(RandomBytes(300000, 17));
        QByteArray received;
        Peer peer([&](SocketHandle& c) {
            WriteAll(c.fd(), greeting);
            received = QtBytes(ReadToEnd(c.fd())); // the end of the client's input ends this
            WriteAll(c.fd(), "bye\n");             // and the peer still answers after it
        });
        const ClosedLoopbackPort knocked;
        const CliResult r = RunProgramWithInput(
            kCliPath, ConnectArgs(peer.port(), knocked, verbose ? QStringList{"--verbose"} : QStringList{}),
            "request\n");
        peer.join();
        EXPECT_EQ(r.exitCode, cli::Success) << r.err.toStdString();
        EXPECT_TRUE(r.out == greeting + "bye\n") << "standard output holds other bytes than the peer's";
        EXPECT_EQ(received, "request\n");
        if (!verbose) {
            EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
            continue;
        }
        const QRegularExpression log(
            QStringLiteral("^Send to Host:127.0.0.1 Strategy:Port Knocking\\(PK\\) \n>>tcp:%1\n"
                           "door open: %2 answers after \\d+ ms\n$")
                .arg(knocked.port())
                .arg(peer.port()));
        EXPECT_TRUE(log.match(QString::fromLatin1(r.err)).hasMatch()) << r.err.toStdString();
    }
}

// The door wait follows the last knock at once; the pauses between knocks stay. --verify logs on
// standard output, --connect --verbose on standard error.
TEST(ConnectMode, NoAutomaticPauseAfterTheLastKnockBeforeTheDoorWait) {
    const ClosedLoopbackPort first;
    const ClosedLoopbackPort last;
    const QString command = QStringLiteral("PKT%1U%2").arg(first.port()).arg(last.port());
    const QByteArray knocks = QStringLiteral("Send to Host:127.0.0.1 Strategy:Port Knocking(PK) \n>>tcp:%1\n"
                                             ">>AutoDelay:500ms\n>>udp:%2\n")
                                  .arg(first.port())
                                  .arg(last.port())
                                  .toLatin1();
    {
        LoopbackTcpListener door;
        const CliResult r = RunCli({"--verify", QString::number(door.port()), "127.0.0.1", command});
        EXPECT_EQ(r.exitCode, cli::Success) << r.err.toStdString();
        EXPECT_TRUE(r.out.startsWith(knocks + "door open: ")) << r.out.toStdString();
    }
    Peer peer([](SocketHandle& c) { ReadToEnd(c.fd()); });
    const CliResult r = RunProgramWithInput(
        kCliPath, {"--verbose", "--connect", QString::number(peer.port()), "127.0.0.1", command}, "x");
    EXPECT_EQ(r.exitCode, cli::Success) << r.err.toStdString();
    EXPECT_TRUE(r.err.startsWith(knocks + "door open: ")) << r.err.toStdString();
}

// -6 holds for the connection as for the knock: "localhost" is ::1 for both, never looked up again.
TEST(ConnectMode, TheConnectionGoesToTheKnockedAddress) {
    if (!HaveIPv6Loopback())
        GTEST_SKIP() << "no IPv6 loopback address (::1) on this machine";
    LoopbackTcpListener peer("hello over IPv6", AF_INET6);
    const CliResult r = RunProgramWithInput(
        kCliPath, {"-6", "--no-auto-delay", "--connect", QString::number(peer.port()), "localhost", "PKD0"},
        "x");
    // The listener closes its side once the input has ended, which ends the relay.
    EXPECT_EQ(r.exitCode, cli::Success) << r.err.toStdString();
    EXPECT_EQ(r.out, "hello over IPv6");
    EXPECT_EQ([](const auto& c) { return c.empty() ? std::string() : c[0].bytes; }(peer.waitForEnded(1)),
              "x");
}

// --quiet is still taken, and means what the default means.
TEST(ConnectMode, QuietLeavesStandardErrorEmpty) {
    Peer peer([](SocketHandle& c) {
        ReadToEnd(c.fd());
        WriteAll(c.fd(), "ok");
    });
    const ClosedLoopbackPort knocked;
    const CliResult r = RunProgramWithInput(kCliPath, ConnectArgs(peer.port(), knocked, {"--quiet"}), "x");
    EXPECT_EQ(r.exitCode, cli::Success);
    EXPECT_EQ(r.out, "ok");
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
}

// The peer ends first: standard output ends, while standard input still reaches the peer.
TEST(ConnectMode, ThePeersEndComesThroughBeforeTheInputEnds) {
    std::promise<void> outputEnded;
    QByteArray received;
    Peer peer([&](SocketHandle& c) {
        WriteAll(c.fd(), "first");
        ::shutdown(c.fd(), SHUT_WR);
        outputEnded.get_future().wait_for(10s);
        received = QtBytes(ReadToEnd(c.fd()));
    });
    const ClosedLoopbackPort knocked;
    QProcess process;
    process.start(kCliPath, ConnectArgs(peer.port(), knocked, {"--quiet"}));
    ASSERT_TRUE(process.waitForStarted());
    QByteArray out;
    // Standard output ends (the read channel closes) while standard input is still open.
    while (process.state() == QProcess::Running && !out.endsWith("first")) {
        process.waitForReadyRead(100);
        out += process.readAllStandardOutput();
    }
    EXPECT_EQ(out, "first");
    EXPECT_EQ(process.state(), QProcess::Running);
    outputEnded.set_value();
    process.write("second");
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(10000));
    peer.join();
    EXPECT_EQ(received, "second");
    EXPECT_EQ(process.exitCode(), cli::Success);
}

TEST(ConnectMode, APeerThatResetsMidwayEndsWithItsOwnStatusAndOneLine) {
    Peer peer([](SocketHandle& c) {
        WriteAll(c.fd(), "part");
        std::this_thread::sleep_for(200ms);
        AbandonConnection(c); // a reset
    });
    const ClosedLoopbackPort knocked;
    QProcess process;
    process.start(kCliPath, ConnectArgs(peer.port(), knocked, {"--quiet"}));
    ASSERT_TRUE(process.waitForStarted());
    ASSERT_TRUE(process.waitForFinished(10000)); // standard input stays open: the reset ends it
    EXPECT_EQ(process.exitCode(), cli::ConnectionLost);
    EXPECT_EQ(process.readAllStandardOutput(), "part");
    EXPECT_EQ(process.readAllStandardError(),
              QStringLiteral("tarrowin-knock: connection to port %1 lost: Connection reset by peer\n")
                  .arg(peer.port())
                  .toLatin1());
}

TEST(ConnectMode, StandardInputClosedAtTheStartIsAnEndAtOnce) {
    QByteArray received = "not yet";
    Peer peer([&](SocketHandle& c) {
        received = QtBytes(ReadToEnd(c.fd()));
        WriteAll(c.fd(), "bye");
    });
    const ClosedLoopbackPort knocked;
    const CliResult r = RunProgram("/bin/sh", QStringList{"-c", "exec \"$@\" <&-", "sh", kCliPath} +
                                                  ConnectArgs(peer.port(), knocked));
    peer.join();
    EXPECT_EQ(r.exitCode, cli::Success) << r.err.toStdString();
    EXPECT_EQ(r.out, "bye");
    EXPECT_EQ(received, "");
}

TEST(ConnectMode, AClosedDoorEndsWithStatus11AndNothingOnStandardOutput) {
    const ClosedLoopbackPort door;
    const ClosedLoopbackPort knocked;
    for (const QString& logOption : {"", "--quiet", "--verbose"}) {
        SCOPED_TRACE(logOption.toStdString());
        QStringList args{"--verify-timeout", "200", "--retries", "1"};
        if (!logOption.isEmpty())
            args << logOption;
        const CliResult r = RunCli(ConnectArgs(door.port(), knocked, args));
        EXPECT_EQ(r.exitCode, cli::DoorClosed);
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        const QByteArray closed =
            QStringLiteral("door closed: %1 refused the connection\n").arg(door.port()).toLatin1();
        if (logOption != "--verbose")
            EXPECT_EQ(r.err, closed + closed);
        else
            EXPECT_TRUE(
                r.err.endsWith("retry 1 of 1\nSend to Host:127.0.0.1 Strategy:Port Knocking(PK) \n>>tcp:" +
                               QByteArray::number(knocked.port()) + "\n" + closed))
                << r.err.toStdString();
    }
}

// The program on the other side (ssh) is killed: both of its pipes close, and the relay ends
// although the peer keeps the connection open.
TEST(ConnectMode, TheRelayEndsWhenTheProgramOnTheOtherSideGoesAway) {
    std::promise<void> done;
    Peer peer([&](SocketHandle& c) {
        WriteAll(c.fd(), "hello");
        done.get_future().wait_for(20s);
    });
    const ClosedLoopbackPort knocked;
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    SpawnArgv argv(ConnectArgs(peer.port(), knocked, {"--quiet"}));
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, argv.pointers[0], &actions, nullptr, argv.pointers.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    char greeting[5];
    ASSERT_EQ(::read(out[0], greeting, 5), 5); // the relay runs
    ::close(in[1]);
    ::close(out[0]);
    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (::waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    const bool ended = WIFEXITED(status) || WIFSIGNALED(status);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    done.set_value();
    EXPECT_TRUE(ended) << "tarrowin-knock still runs with no one on the other side";
    EXPECT_TRUE(WIFEXITED(status)) << "ended by a signal";
}

// --fdpass with a pipe as standard output (no ssh asking for ProxyUseFdpass): an error with the
// usage status before anything is knocked or connected.
TEST(ConnectMode, FdpassWithAPipeAsStandardOutputIsAClearError) {
    LoopbackTcpListener knocked;
    LoopbackTcpListener door;
    const CliResult r = RunCli({"--connect", QString::number(door.port()), "--fdpass", "127.0.0.1",
                                QStringLiteral("PKT%1").arg(knocked.port())});
    EXPECT_EQ(r.exitCode, cli::Usage);
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_EQ(r.err, "tarrowin-knock: standard output is not a Unix socket: passing the connection needs "
                     "ssh's ProxyUseFdpass yes\nTry 'tarrowin-knock --help'.\n");
    EXPECT_TRUE(knocked.connections().empty());
    EXPECT_TRUE(door.connections().empty());
}

// --listen: each accepted connection knocks (the knocked listener sees it), waits for the door and
// is relayed to the service; without --verbose only the start line is logged; SIGTERM ends it with 0.
TEST(ConnectMode, ListenForwardsEachConnectionThroughTheDoorUntilSigterm) {
    LoopbackTcpListener knocked;
    LoopbackTcpListener service("hello from the service");
    quint16 listenPort = 0;
    {
        const ClosedLoopbackPort free; // released again just before the program takes it
        listenPort = free.port();
    }
    QProcess process;
    process.setReadChannel(QProcess::StandardError);
    process.start(kCliPath, {"--listen", QStringLiteral("127.0.0.1:%1").arg(listenPort), "--connect",
                             QString::number(service.port()), "127.0.0.1",
                             QStringLiteral("PKT%1").arg(knocked.port())});
    const auto stop = qScopeGuard([&process] {
        process.kill();
        process.waitForFinished();
    });
    const QByteArray started = QStringLiteral("forwarding 127.0.0.1:%1 through the door to port %2\n")
                                   .arg(listenPort)
                                   .arg(service.port())
                                   .toLatin1();
    QByteArray err;
    while (!err.contains('\n') && process.waitForReadyRead(10000))
        err += process.readAllStandardError();
    ASSERT_EQ(err, started);
    for (const char* request : {"one", "two"}) {
        SocketHandle client = OpenSocket(AF_INET, SOCK_STREAM);
        const SocketAddress to = LoopbackAddress(AF_INET).withPort(listenPort);
        ASSERT_EQ(::connect(client.fd(), to.get(), to.size()), 0) << std::strerror(errno);
        WriteAll(client.fd(), request);
        ::shutdown(client.fd(), SHUT_WR);
        EXPECT_EQ(QtBytes(ReadToEnd(client.fd())), "hello from the service");
    }
    const auto served = service.waitForEnded(2);
    ASSERT_EQ(served.size(), 2u);
    EXPECT_EQ(served[0].bytes, "one");
    EXPECT_EQ(served[1].bytes, "two");
    EXPECT_EQ(knocked.waitForEnded(2).size(), 2u);
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), cli::Success);
    err += process.readAllStandardError();
    EXPECT_EQ(err, started) << err.toStdString();
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
}

// Bad arguments end before anything is sent: the knocked port never sees a connection.
TEST(ConnectMode, BadInputSendsNothing) {
    LoopbackTcpListener knocked;
    const QString command = QStringLiteral("PKT%1").arg(knocked.port());
    const QList<QStringList> cases{
        {"--connect", "0", "127.0.0.1", command},
        {"--connect", "65536", "127.0.0.1", command},
        {"--connect", "ssh", "127.0.0.1", command},
        {"127.0.0.1", command, "--connect"},
        {"--connect", "22", "--connect", "22", "127.0.0.1", command},
        {"--connect", "22", "--verify", "22", "127.0.0.1", command},
        {"--quiet", "127.0.0.1", command},
        {"--verbose", "127.0.0.1", command},
        {"--verify", "22", "--verbose", "127.0.0.1", command},
        {"--connect", "22", "--verbose", "--quiet", "127.0.0.1", command},
        {"--connect", "22", "--verbose", "--verbose", "127.0.0.1", command},
        {"--fdpass", "127.0.0.1", command},
        {"--listen", "2222", "127.0.0.1", command},
        {"--listen", "0", "--connect", "22", "127.0.0.1", command},
        {"--listen", "localhost:2222", "--connect", "22", "127.0.0.1", command},
        {"--listen", "2222", "--connect", "22", "--fdpass", "127.0.0.1", command},
        {"--connect", "22", "127.0.0.1", command, "--listen"},
        {"--verify", "22", "--fdpass", "127.0.0.1", command},
        {"--connect", "22", "--fdpass", "--fdpass", "127.0.0.1", command},
        {"--connect", "22", "127.0.0.1", command, "--password-fd", "0"},
        {"--list", "--connect", "22"},
        {"--connect", "22", "--list"},
        {"--add", "door", "127.0.0.1", command, "--connect", "22"},
        {"--remove", "door", "--quiet"},
        {"--profile", "door", "--connect", "22", "--password-fd", "three"},
        {"--profile", "door", "--connect", "22", "--password-fd", "-1"},
    };
    for (const QStringList& args : cases) {
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.exitCode, cli::Usage) << args.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.startsWith("tarrowin-knock: ")) << r.err.toStdString();
    }
    EXPECT_TRUE(knocked.connections().empty());
}

// A profile file with one door that knocks on the listener's port.
class ConnectWithProfile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        file_ = folder_.filePath("doors.klf");
        password_ = folder_.filePath("password");
        QFile password(password_);
        ASSERT_TRUE(password.open(QIODevice::WriteOnly));
        password.write("secret\n");
        password.close();
        const CliResult added = RunProgramWithInput(
            kCliPath,
            {"--add", "door", "127.0.0.1", QStringLiteral("PKT%1").arg(knocked_.port()), "--file", file_},
            "secret\nsecret\n");
        ASSERT_EQ(added.exitCode, cli::Success) << added.err.toStdString();
    }

    // Runs tarrowin-knock without a controlling terminal (a session of its own), with the
    // redirections given to the shell.
    CliResult RunDetached(const QStringList& args, const QString& redirections,
                          const QByteArray& input = {}) {
        return RunProgramWithInput(
            "setsid",
            QStringList{"-w", "/bin/sh", "-c", "exec \"$@\" " + redirections, "sh", kCliPath} + args, input);
    }

    QTemporaryDir folder_;
    QString file_;
    QString password_;
    LoopbackTcpListener knocked_;
};

TEST_F(ConnectWithProfile, WithoutATerminalOrADescriptorThePasswordIsAClearError) {
    const CliResult r = RunDetached({"--profile", "door", "--file", file_, "--connect", "22"}, {});
    EXPECT_EQ(r.exitCode, cli::PasswordMismatch);
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_EQ(r.err,
              "tarrowin-knock: No terminal to read the password from; give it with --password-fd N.\n");
    // Standard input is the connection's, never the password's, even when it holds a line.
    const CliResult piped =
        RunDetached({"--profile", "door", "--file", file_, "--connect", "22"}, {}, "secret\n");
    EXPECT_EQ(piped.exitCode, cli::PasswordMismatch);
    EXPECT_TRUE(knocked_.connections().empty());
}

TEST_F(ConnectWithProfile, AClosedDescriptorIsAClearError) {
    for (const QStringList& mode : {QStringList{"--profile", "door", "--connect", "22"},
                                    QStringList{"--list"}, QStringList{"--remove", "door"}}) {
        const CliResult r = RunDetached(mode + QStringList{"--file", file_, "--password-fd", "57"}, {});
        EXPECT_EQ(r.exitCode, cli::PasswordMismatch) << mode.join(' ').toStdString();
        EXPECT_EQ(r.err,
                  "tarrowin-knock: Cannot read the password from descriptor 57: Bad file descriptor.\n");
        EXPECT_TRUE(r.out.isEmpty());
    }
    // 3 is the first number the program takes for descriptors of its own: one of them is never read
    // in place of the closed one.
    for (const QStringList& mode :
         {QStringList{"--profile", "door", "--connect", "22"}, QStringList{"--list"}}) {
        const CliResult r = RunDetached(mode + QStringList{"--file", file_, "--password-fd", "3"}, "3<&-");
        EXPECT_EQ(r.exitCode, cli::PasswordMismatch) << mode.join(' ').toStdString();
        EXPECT_EQ(r.err,
                  "tarrowin-knock: Cannot read the password from descriptor 3: Bad file descriptor.\n");
        EXPECT_TRUE(r.out.isEmpty());
    }
    EXPECT_TRUE(knocked_.connections().empty());
}

TEST_F(ConnectWithProfile, ThePasswordComesFromTheDescriptorAndStandardInputGoesThrough) {
    QByteArray received;
    Peer peer([&](SocketHandle& c) {
        received = QtBytes(ReadToEnd(c.fd()));
        WriteAll(c.fd(), "welcome");
    });
    const CliResult r = RunDetached({"--profile", "door", "--file", file_, "--password-fd", "3",
                                     "--no-auto-delay", "--connect", QString::number(peer.port())},
                                    "3<" + password_, "secret\nrequest");
    peer.join();
    EXPECT_EQ(r.exitCode, cli::Success) << r.err.toStdString();
    EXPECT_EQ(r.out, "welcome");
    EXPECT_EQ(received, "secret\nrequest"); // standard input was not read for the password
    EXPECT_EQ(knocked_.waitForEnded(1).size(), 1);
    // The other modes read it there too; a new file's password is asked for once.
    const QString created = folder_.filePath("new.klf");
    const CliResult add = RunDetached(
        {"--add", "other", "127.0.0.1", "PKT1", "--file", created, "--password-fd", "3"}, "3<" + password_);
    EXPECT_EQ(add.exitCode, cli::Success) << add.err.toStdString();
    const CliResult list = RunDetached({"--list", "--file", created, "--password-fd", "3"}, "3<" + password_);
    EXPECT_EQ(list.exitCode, cli::Success) << list.err.toStdString();
    EXPECT_EQ(list.out, "other;127.0.0.1;PKT1\n");
}

// The bytes of every writable mapping of a running process (heap, stacks, data), read through
// /proc/PID/mem as root may; nothing when that is not allowed here.
std::optional<QByteArray> WritableMemory(pid_t pid) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (mem < 0 || !maps.open(QIODevice::ReadOnly)) {
        if (mem >= 0)
            ::close(mem);
        return std::nullopt;
    }
    QByteArray memory;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        // start-end perms offset device inode [path]
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2 || fields[1].size() < 2 || fields[1][1] != 'w')
            continue;
        const QList<QByteArray> range = fields[0].split('-');
        const quint64 end = range.value(1).toULongLong(nullptr, 16);
        for (quint64 at = range.value(0).toULongLong(nullptr, 16); at < end;) {
            char chunk[1 << 16];
            const ssize_t n = ::pread(
                mem, chunk, static_cast<size_t>(std::min<quint64>(sizeof chunk, end - at)), off_t(at));
            if (n <= 0)
                break; // device memory and the like, which holds nothing of the program's
            memory.append(chunk, n);
            at += static_cast<quint64>(n);
        }
        memory.append(QByteArray(8, '\0')); // no match across two mappings
    }
    ::close(mem);
    return memory;
}

// The forms a text may take in memory, by name: UTF-16 as the program holds text, UTF-8 and Latin-1.
QList<std::pair<const char*, QByteArray>> Encodings(const QString& text) {
    return {{"UTF-16", QByteArray(reinterpret_cast<const char*>(text.utf16()), 2 * text.size())},
            {"UTF-8", text.toUtf8()},
            {"Latin-1", text.toLatin1()}};
}

// A connection lasts as long as ssh runs, often for hours: once the profile is picked, the password
// and every other profile's keys are wiped, and only the picked profile's host and command stay.
// The running program's memory is searched for them while it relays.
TEST(ConnectSecretsRoot, OnceTheProfileIsPickedNoOtherKeyAndNoPasswordStayInMemory) {
    if (kAddressSanitizer)
        GTEST_SKIP() << "with AddressSanitizer the program's memory holds terabytes of shadow mappings, "
                        "and its locals may live outside the stack";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString password =
        QString::fromUtf8("P\u00e4ss-") + QString::fromLatin1(QtBytes(RandomBytes(12, 5)).toHex());
    // Keys of the sizes SPA uses, and a short one last, which a hash over the list sees whole in its
    // final block.
    QStringList keys;
    for (const int size : {32, 64, 32, 12})
        keys << QString::fromLatin1(
            QtBytes(RandomBytes(size, static_cast<unsigned>(keys.size() + 6))).toBase64());
    const ClosedLoopbackPort knocked;
    const QString picked = QStringLiteral("PKT%1").arg(knocked.port());
    // The others before and after the picked one: the end of the list is what a hash of it saw last.
    MakeProfileFile(folder.filePath("doors.klf"),
                    {QStringLiteral("vault;192.0.2.7;SP A:tcp/22 K:%1 H:%2").arg(keys[0], keys[1]),
                     QStringLiteral("door;127.0.0.1;") + picked,
                     QStringLiteral("attic;192.0.2.9;SP A:tcp/2222 K:%1 H:%2").arg(keys[2], keys[3])},
                    password);
    QFile passwordFile(folder.filePath("password"));
    ASSERT_TRUE(passwordFile.open(QIODevice::WriteOnly));
    passwordFile.write(password.toUtf8() + "\n");
    passwordFile.close();

    std::promise<void> done;
    Peer peer([&](SocketHandle& c) {
        WriteAll(c.fd(), "hello");
        done.get_future().wait_for(30s);
    });
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const SocketHandle inputFeeder(in[1]), output(out[0]);
    const QByteArray passwordPath = passwordFile.fileName().toLocal8Bit();
    const QByteArray errorPath = folder.filePath("stderr").toLocal8Bit();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 3, passwordPath.constData(), O_RDONLY, 0);
    SpawnArgv argv({QStringLiteral("--profile"), QStringLiteral("door"), QStringLiteral("--file"),
                    folder.filePath("doors.klf"), QStringLiteral("--password-fd"), QStringLiteral("3"),
                    QStringLiteral("--no-auto-delay"), QStringLiteral("--connect"),
                    QString::number(peer.port())});
    pid_t pid = 0;
    const auto stopped = qScopeGuard([&] {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        done.set_value();
    });
    const int spawned =
        ::posix_spawn(&pid, argv.pointers[0], &actions, nullptr, argv.pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ASSERT_EQ(spawned, 0);
    // The peer's greeting came through: the profile was picked, the door knocked and the relay runs.
    pollfd ready{output.fd(), POLLIN, 0};
    char greeting[5] = {};
    if (::poll(&ready, 1, 30000) != 1 || ::read(output.fd(), greeting, 5) != 5) {
        QFile errors(QString::fromLocal8Bit(errorPath));
        errors.open(QIODevice::ReadOnly);
        FAIL() << "the relay did not start: " << errors.readAll().toStdString();
    }
    const std::optional<QByteArray> memory = WritableMemory(pid);
    if (!memory)
        GTEST_SKIP() << "cannot read the memory of the program here (it needs root)";
    // What the relay still needs, and what shows that the search sees the program's text.
    EXPECT_TRUE(memory->contains(Encodings(picked).first().second))
        << "the search does not see the program's memory";
    for (const auto& [encoding, bytes] : Encodings(password))
        EXPECT_FALSE(memory->contains(bytes)) << "the password is in memory as " << encoding;
    for (const QString& key : keys) {
        for (const auto& [encoding, bytes] : Encodings(key))
            EXPECT_FALSE(memory->contains(bytes))
                << "another profile's key " << key.toStdString() << " is in memory as " << encoding;
    }
}

} // namespace
