#include "CliRunner.h"
#include "agent/AgentMessage.h"
#include "cli/ExitCodes.h"
#include "support/RuntimeFolder.h"
#include "support/Sanitizer.h"
#include "support/ScopedEnvironment.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tarrowin;
using namespace tarrowin::test;

namespace {

bool Running(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    return stat.open(QIODevice::ReadOnly) && !stat.readAll().contains(") Z ");
}

// The agent's process id, as --unlock tells it.
pid_t AgentPid(const CliResult& unlock) {
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("The agent \\(pid (\\d+)\\)")).match(QString::fromUtf8(unlock.err));
    return match.hasMatch() ? static_cast<pid_t>(match.captured(1).toInt()) : 0;
}

// The agent's sockets in a runtime folder.
QStringList Sockets(const QString& runtime) {
    return QDir(runtime + "/tarrowin").entryList(QDir::System | QDir::Files);
}

// A profile file of one profile, and a runtime folder of the test's own (0700), which the programs
// it starts take as theirs; every agent started is ended at the end.
class AgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        runtimeFolder_ = std::make_unique<RuntimeFolder>(dir_.path().toStdString());
        runtime_ = QString::fromStdString(runtimeFolder_->path());
        ASSERT_FALSE(runtime_.isEmpty());
        file_ = dir_.filePath(QStringLiteral("profiles.klf"));
        const CliResult add = run({"--add", "home", "127.0.0.1", "PKT1"}, "Secret-1\n");
        ASSERT_EQ(add.exitCode, cli::Success) << add.err.toStdString();
    }

    void TearDown() override {
        for (const pid_t pid : agents_) {
            if (Running(pid))
                ::kill(pid, SIGKILL);
        }
    }

    // Runs tarrowin-knock on the test's file, with `input` as standard input: a pipe, no terminal.
    CliResult run(QStringList args, const QByteArray& input = {}) {
        args << "--file" << file_;
        if (!input.isEmpty())
            args << "--password-fd" << "0";
        return RunProgramWithInput(kCliPath, args, input);
    }

    CliResult unlock(const QStringList& more = {}, const QByteArray& password = "Secret-1\n") {
        const CliResult r = run(QStringList{"--unlock"} + more, password);
        if (const pid_t pid = AgentPid(r))
            agents_.push_back(pid);
        return r;
    }

    QTemporaryDir dir_;
    QString runtime_;
    QString file_;
    std::unique_ptr<RuntimeFolder> runtimeFolder_;
    std::vector<pid_t> agents_;
};

// Unlocked once, every mode that needs the password runs without one and without a terminal; the
// agent makes the writes, and sees those made beside it. --lock ends that.
TEST_F(AgentTest, UnlockOnceThenEveryModeWithoutAPassword) {
    const CliResult started = unlock();
    ASSERT_EQ(started.exitCode, cli::Success) << started.err.toStdString();
    // The way to end it names the file, which is not the default one.
    EXPECT_TRUE(started.err.contains("for 15 minutes; tarrowin-knock --lock --file /")) << started.err.toStdString();
    EXPECT_TRUE(started.err.endsWith("/profiles.klf ends it.\n")) << started.err.toStdString();
    const pid_t agent = AgentPid(started);
    ASSERT_GT(agent, 0);
    EXPECT_TRUE(Running(agent));
    // The socket: the user's alone, in a folder of the user's alone.
    const QStringList sockets = Sockets(runtime_);
    ASSERT_EQ(sockets.size(), 1);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(runtime_ + "/tarrowin/" + sockets[0]).constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(runtime_ + "/tarrowin").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const CliResult list = run({"--list"});
    EXPECT_EQ(list.exitCode, cli::Success) << list.err.toStdString();
    EXPECT_EQ(list.out, "home;127.0.0.1;PKT1\n");
    EXPECT_EQ(run({"--add", "two", "127.0.0.2", "PKU2"}).exitCode, cli::Success);
    const CliResult knock = run({"--profile", "two", "--no-auto-delay"});
    EXPECT_EQ(knock.exitCode, cli::Success) << knock.err.toStdString();
    EXPECT_TRUE(knock.out.contains(">>udp:2")) << knock.out.toStdString();
    EXPECT_EQ(run({"--profile", "none"}).exitCode, cli::UnknownProfile);
    EXPECT_EQ(run({"--remove", "home"}).exitCode, cli::Success);
    QFile conf(dir_.filePath(QStringLiteral("knockd.conf")));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write("[door]\n    sequence = 7000,8000:udp\n");
    conf.close();
    const CliResult import = run({"--import-knockd", conf.fileName(), "--host", "127.0.0.3"});
    EXPECT_EQ(import.exitCode, cli::Success) << import.err.toStdString();
    EXPECT_EQ(import.out, "door;127.0.0.3;PKT7000U8000\n");
    // Another writer's change, with the password given for it, is in the agent's next answer.
    EXPECT_EQ(run({"--add", "beside", "127.0.0.4", "PKT4"}, "Secret-1\n").exitCode, cli::Success);
    EXPECT_EQ(run({"--list"}).out, "two;127.0.0.2;PKU2\ndoor;127.0.0.3;PKT7000U8000\nbeside;127.0.0.4;PKT4\n");
    // The same file by another name reaches the same agent.
    const QString link = dir_.filePath(QStringLiteral("link.klf"));
    ASSERT_TRUE(QFile::link(file_, link));
    EXPECT_EQ(RunProgram(kCliPath, {"--list", "--file", link}).exitCode, cli::Success);

    const CliResult lock = run({"--lock"});
    EXPECT_EQ(lock.exitCode, cli::Success);
    EXPECT_TRUE(lock.err.contains("its agent has wiped the password and ended")) << lock.err.toStdString();
    EXPECT_TRUE(WaitFor([agent] { return !Running(agent); }));
    EXPECT_TRUE(Sockets(runtime_).isEmpty());
    const CliResult after = run({"--list"});
    EXPECT_EQ(after.exitCode, cli::PasswordMismatch) << after.err.toStdString();
    EXPECT_TRUE(after.out.isEmpty());
    EXPECT_TRUE(run({"--lock"}).err.contains("No agent holds the password of"));
}

// SIGTERM ends the agent, and so does the removal of its socket (the runtime folder goes at
// logout); a second --unlock takes the first one's place.
TEST_F(AgentTest, TheAgentEndsOnSigtermWhenItsSocketGoesAndWhenReplaced) {
    const pid_t first = AgentPid(unlock({"--for", "0"}));
    ASSERT_GT(first, 0);
    const pid_t second = AgentPid(unlock());
    ASSERT_GT(second, 0);
    EXPECT_TRUE(WaitFor([first] { return !Running(first); })) << "the first agent still runs";
    EXPECT_EQ(Sockets(runtime_).size(), 1);
    EXPECT_EQ(run({"--list"}).exitCode, cli::Success);

    ASSERT_EQ(::kill(second, SIGTERM), 0);
    EXPECT_TRUE(WaitFor([second] { return !Running(second); }));
    EXPECT_TRUE(Sockets(runtime_).isEmpty());
    EXPECT_EQ(run({"--list"}).exitCode, cli::PasswordMismatch);

    const pid_t third = AgentPid(unlock());
    ASSERT_GT(third, 0);
    ASSERT_TRUE(QDir(runtime_ + "/tarrowin").removeRecursively());
    EXPECT_TRUE(WaitFor([third] { return !Running(third); })) << "the agent outlived its socket";
}

// An agent killed outright leaves its socket behind: no agent answers there, so the modes ask for
// the password as without one, and the next --unlock takes the place.
TEST_F(AgentTest, TheSocketOfAKilledAgentIsNoAgent) {
    const pid_t agent = AgentPid(unlock());
    ASSERT_GT(agent, 0);
    ASSERT_EQ(::kill(agent, SIGKILL), 0);
    EXPECT_TRUE(WaitFor([agent] { return !Running(agent); }));
    ASSERT_EQ(Sockets(runtime_).size(), 1);
    const CliResult list = RunProgramWithInput(kCliPath, {"--list", "--file", file_}, "Secret-1\n");
    EXPECT_EQ(list.exitCode, cli::Success) << list.err.toStdString();
    EXPECT_EQ(list.out, "home;127.0.0.1;PKT1\n");
    EXPECT_EQ(run({"--list"}).exitCode, cli::PasswordMismatch);
    // --lock clears what it left.
    EXPECT_TRUE(run({"--lock"}).err.contains("the socket of one that was killed is removed"));
    EXPECT_TRUE(Sockets(runtime_).isEmpty());
    ASSERT_GT(AgentPid(unlock()), 0);
    EXPECT_EQ(run({"--list"}).out, "home;127.0.0.1;PKT1\n");
}

TEST_F(AgentTest, NoAgentStartsWithoutTheRightPasswordOrARuntimeFolderOfTheUsersOwn) {
    const CliResult wrong = unlock({}, "Wrong-1\n");
    EXPECT_EQ(wrong.exitCode, cli::WrongPassword);
    EXPECT_TRUE(Sockets(runtime_).isEmpty());

    const struct {
        const char* name;
        mode_t mode;
        const char* message;
    } folders[] = {
        {"shared", 0755, "is not a folder of this user's own that only it can enter (mode 0700)"},
        {"missing", 0, "cannot be used: No such file or directory"},
    };
    for (const auto& f : folders) {
        SCOPED_TRACE(f.name);
        const QString folder = dir_.filePath(QString::fromLatin1(f.name));
        if (f.mode) {
            ASSERT_TRUE(QDir().mkdir(folder));
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), f.mode), 0);
        }
        const ScopedEnvironment runtime("XDG_RUNTIME_DIR", folder.toStdString());
        const CliResult r = unlock();
        EXPECT_EQ(r.exitCode, cli::AgentFailed);
        EXPECT_TRUE(r.err.contains(f.message)) << r.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(folder + "/tarrowin"));
        // The modes go on as without an agent.
        EXPECT_EQ(run({"--list"}, "Secret-1\n").exitCode, cli::Success);
    }
}

// Another user's connection gets no answer, even root's, which the folder's mode does not keep
// out; the agent's memory is locked and cannot be dumped or traced.
TEST(AgentRoot, AnotherUserIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the agent as another user";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString home = dir.filePath(QStringLiteral("nobody"));
    const QString runtime = home + "/runtime";
    for (const QString& folder : {home, runtime}) {
        ASSERT_TRUE(QDir().mkdir(folder));
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), kNobody, kNobody), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const ScopedEnvironment environment("XDG_RUNTIME_DIR", runtime.toStdString());
    const QString file = home + "/profiles.klf";
    ASSERT_EQ(RunAsNobody(kCliPath, {"--add", "home", "127.0.0.1", "PKT1", "--file", file, "--password-fd", "0"},
                          "Secret-1\n")
                  .exitCode,
              cli::Success);
    const CliResult started =
        RunAsNobody(kCliPath, {"--unlock", "--file", file, "--password-fd", "0"}, "Secret-1\n");
    ASSERT_EQ(started.exitCode, cli::Success) << started.err.toStdString();
    const pid_t agent = AgentPid(started);
    ASSERT_GT(agent, 0);
    const auto end = qScopeGuard([agent] { ::kill(agent, SIGKILL); });

    const QStringList sockets = Sockets(runtime);
    ASSERT_EQ(sockets.size(), 1);
    const QByteArray path = QFile::encodeName(runtime + "/tarrowin/" + sockets[0]);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(static_cast<size_t>(path.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const timeval wait{10, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    try {
        SendAgentMessage(connection, AgentMessage{"list"});
    } catch (const AgentChannelError&) {
        // Closed before the request was taken: refused all the same.
    }
    std::optional<AgentMessage> reply;
    try {
        reply = ReceiveAgentMessage(connection);
    } catch (const AgentChannelError& e) {
        EXPECT_NE(e.code(), EAGAIN) << "the agent kept another user's connection open";
    }
    EXPECT_FALSE(reply.has_value()) << "another user got an answer";
    ::close(connection);

    // Its own user is still served.
    const CliResult list = RunAsNobody(kCliPath, {"--list", "--file", file});
    EXPECT_EQ(list.exitCode, cli::Success) << list.err.toStdString();
    EXPECT_EQ(list.out, "home;127.0.0.1;PKT1\n");

    // Not dumpable: the kernel gives its /proc files to root. Its memory is locked.
    struct stat st {};
    ASSERT_EQ(::stat(QStringLiteral("/proc/%1/status").arg(agent).toLatin1().constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    QFile status(QStringLiteral("/proc/%1/status").arg(agent));
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    const QRegularExpressionMatch locked =
        QRegularExpression(QStringLiteral("VmLck:\\s+(\\d+) kB")).match(QString::fromLatin1(status.readAll()));
    ASSERT_TRUE(locked.hasMatch());
    if (!kAddressSanitizer) { // there the agent leaves its memory unlocked
        EXPECT_GT(locked.captured(1).toInt(), 0);
    }

    EXPECT_EQ(RunAsNobody(kCliPath, {"--lock", "--file", file}).exitCode, cli::Success);
    EXPECT_TRUE(WaitFor([agent] { return !Running(agent); }));
}

} // namespace
