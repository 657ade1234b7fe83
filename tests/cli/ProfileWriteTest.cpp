// Writes of the profile file by real tarrowin-knock processes: writers held up or killed at each
// step of a write (the stalls injected with strace), a file system without unnamed temporary
// files, and lock files that another user or an earlier version left.
#include "CliRunner.h"
#include "cli/ExitCodes.h"
#include "support/LockFiles.h"
#include "support/TestFiles.h"
#include "support_qt/QtBridge.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarrowin;
using namespace tarrowin::test;

namespace {

// Where a write is held up: the calls of a set of system calls (strace's notation) are counted,
// and the call-th of them is held up, before it takes effect or after.
struct StallPoint {
    const char* name;
    const char* syscalls;
    bool onProfileFile; // only calls on the profile file itself count (strace -P)
    int call;           // counted from 1
    bool before;        // held before the call takes effect, else once it has
};

// Having taken the lock. Having read the file again under the lock, which the change is based on
// (the first read, before the lock, unlocks it with the password). Before the new file is renamed
// over the old one.
const StallPoint kAtTheLock{"at the lock", "flock", false, 1, false};
const StallPoint kBetweenLockAndWrite{"between taking the lock and the write", "open,openat", true, 2, false};
const StallPoint kAtTheRename{"at the final rename", "rename,renameat,renameat2", false, 1, true};

// ASAN_OPTIONS for a program that strace runs: LeakSanitizer (in the sanitizer build) cannot work in
// a traced process and fails it at its end.
QByteArray TracedSanitizerOptions() {
    const QByteArray options = qgetenv("ASAN_OPTIONS");
    return options.isEmpty() ? QByteArray("detect_leaks=0") : options + ":detect_leaks=0";
}

// One `tarrowin-knock --add NAME 127.0.0.1 PKT2` on a profile file, run under strace, which holds
// it up for stallMs at a stall point. Its password comes from a file, its output goes to files
// (beside the profile file's folder, not in it), so that nothing needs to be pumped while it runs.
class StalledAdd {
public:
    StalledAdd(const QString& file, const QString& name, const StallPoint& stall, int stallMs)
        : files_(QFileInfo(file).absolutePath() + QLatin1Char('.') + name), trace_(files_ + ".trace"),
          stall_(stall) {
        const QString input = files_ + QStringLiteral(".input");
        WriteBytes(input, "pw\n");
        const QString set = QLatin1String(stall.syscalls);
        QStringList args{QStringLiteral("-f"), QStringLiteral("-o"), trace_};
        if (stall.onProfileFile)
            args << QStringLiteral("-P") << file;
        args << QStringLiteral("-e") << QStringLiteral("trace=%1").arg(set) << QStringLiteral("-e")
             << QStringLiteral("inject=%1:%2=%3:when=%4")
                    .arg(set, QLatin1String(stall.before ? "delay_enter" : "delay_exit"))
                    .arg(qint64(stallMs) * 1000)
                    .arg(stall.call)
             << kCliPath << QStringLiteral("--add") << name << QStringLiteral("127.0.0.1")
             << QStringLiteral("PKT2") << QStringLiteral("--file") << file;
        // The whole wait for another writer's lock, whatever the test's own environment says.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("TARROWIN_TEST_LOCK_WAIT_MS"));
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QString::fromLatin1(TracedSanitizerOptions()));
        process_.setProcessEnvironment(environment);
        process_.setStandardInputFile(input);
        process_.setStandardOutputFile(files_ + QStringLiteral(".out"));
        process_.setStandardErrorFile(files_ + QStringLiteral(".err"));
        process_.start(QStringLiteral("strace"), args);
        EXPECT_TRUE(process_.waitForStarted()) << "strace did not start";
    }
    ~StalledAdd() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }

    // Waits until the program is held up at its stall point (strace writes the call out as it
    // begins), and tells its process id; 0 when it did not get there.
    pid_t reachStall() {
        pid_t pid = 0;
        WaitFor([&] {
            int calls = 0;
            for (const QByteArray& line : QtBytes(ReadBytes(trace_)).split('\n')) {
                const qsizetype space = line.indexOf(' ');
                for (const QByteArray& syscall : QByteArray(stall_.syscalls).split(','))
                    if (space > 0 && line.mid(space).trimmed().startsWith(syscall + '(') &&
                        ++calls == stall_.call)
                        pid = line.left(space).toInt();
            }
            return pid != 0 || process_.state() == QProcess::NotRunning;
        });
        return pid;
    }

    // Kills the program held up (SIGKILL), and strace, which would keep it from ending until the
    // stall is over; returns once the program has ended (a zombie, whose files are closed, or gone).
    void kill(pid_t pid) {
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        process_.kill();
        process_.waitForFinished();
        const QString stat = QStringLiteral("/proc/%1/stat").arg(pid);
        EXPECT_TRUE(WaitFor([&] {
            const QByteArray line = QtBytes(ReadBytes(stat));
            return line.isEmpty() || line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
        })) << "the killed writer did not end";
    }

    // The program's exit status (strace ends with it), -1 when it was killed; fails the test when
    // it does not end in time.
    int finish() {
        if (!process_.waitForFinished(60000)) {
            ADD_FAILURE() << "the write did not end";
            return -1;
        }
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    QByteArray errors() const { return QtBytes(ReadBytes(files_ + QStringLiteral(".err"))); }

private:
    QString files_; // the start of the names of its files
    QString trace_;
    StallPoint stall_;
    QProcess process_;
};

class ProfileWrite : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        // strace comes with scripts/bootstrap; a sandbox may still forbid it to trace.
        const CliResult probe = RunProgram(QStringLiteral("strace"), {"-o", "/dev/null", "true"});
        if (probe.exitCode != 0)
            GTEST_SKIP() << "strace cannot trace here: " << probe.err.toStdString();
    }
    // A profile file in a folder of its own, holding the entry "first".
    QString profileFile(const QString& folder) {
        EXPECT_TRUE(QDir(root_.path()).mkdir(folder));
        const QString file = root_.filePath(folder + QStringLiteral("/k.klf"));
        const CliResult first = RunProgramWithInput(
            kCliPath, {"--add", "first", "127.0.0.1", "PKT1", "--file", file}, "pw\npw\n");
        EXPECT_EQ(first.exitCode, cli::Success) << first.err.toStdString();
        return file;
    }
    static QStringList entries(const QString& file) {
        const CliResult list = RunProgramWithInput(kCliPath, {"--list", "--file", file}, "pw\n");
        EXPECT_EQ(list.exitCode, cli::Success) << list.err.toStdString();
        QStringList lines = QString::fromUtf8(list.out).split(u'\n', Qt::SkipEmptyParts);
        lines.sort();
        return lines;
    }

    QTemporaryDir root_;
};

const QString kFirst = QStringLiteral("first;127.0.0.1;PKT1");

QString Entry(const char* name) {
    return QStringLiteral("%1;127.0.0.1;PKT2").arg(QLatin1String(name));
}

// Two writers of one file. The first is held up for 7 s at each step of its write, longer than
// any rule on the age of a lock would wait; the second is held up before its own rename, so that
// two writes that overlapped would lose the change put in place first. Every change acknowledged
// (status 0) is in the file at the end: the second writer waits, or gives up with status 13.
// The rows run side by side, each on a file of its own.
TEST_F(ProfileWrite, NoAcknowledgedChangeIsLostWhenAWriterStalls) {
    struct Row {
        StallPoint stall;
        QString file;
        std::unique_ptr<StalledAdd> first, second;
    };
    std::vector<Row> rows;
    for (const StallPoint& stall : {kAtTheLock, kBetweenLockAndWrite, kAtTheRename})
        rows.push_back({stall, profileFile(QString::number(rows.size())), nullptr, nullptr});
    for (Row& row : rows)
        row.first = std::make_unique<StalledAdd>(row.file, QStringLiteral("A"), row.stall, 7000);
    for (Row& row : rows) {
        SCOPED_TRACE(row.stall.name);
        ASSERT_NE(row.first->reachStall(), 0)
            << "the first writer never got there: " << row.first->errors().toStdString();
        EXPECT_FALSE(LockIsFree(row.file)) << "the stalled writer does not hold the lock";
        row.second = std::make_unique<StalledAdd>(row.file, QStringLiteral("B"), kAtTheRename, 3000);
    }
    for (Row& row : rows) {
        SCOPED_TRACE(row.stall.name);
        const int first = row.first->finish();
        const int second = row.second->finish();
        EXPECT_EQ(first, cli::Success) << row.first->errors().toStdString();
        EXPECT_TRUE(second == cli::Success || second == cli::FileBusy)
            << second << ": " << row.second->errors().toStdString();
        QStringList expected{kFirst};
        if (first == cli::Success)
            expected << Entry("A");
        if (second == cli::Success)
            expected << Entry("B");
        expected.sort();
        EXPECT_EQ(entries(row.file), expected);
    }
}

// A writer killed (SIGKILL) while it holds the lock lets the next one in at once: the next write
// is given no time to wait for a lock, and goes through. Killed before its rename, it leaves its
// new file under a name of the program's own, which the next write removes; nothing else is left.
TEST_F(ProfileWrite, AKilledWriterLeavesTheLockFreeAtOnce) {
    for (const StallPoint& stall : {kAtTheLock, kBetweenLockAndWrite, kAtTheRename}) {
        SCOPED_TRACE(stall.name);
        const QString folder = QString::fromLatin1(stall.name).replace(u' ', u'-');
        const QString file = profileFile(folder);
        const auto listing = [&] {
            return QDir(root_.filePath(folder))
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        };
        {
            StalledAdd killed(file, QStringLiteral("A"), stall, 60000);
            const pid_t pid = killed.reachStall();
            ASSERT_NE(pid, 0) << killed.errors().toStdString();
            killed.kill(pid);
        }
        if (QLatin1String(stall.name) == QLatin1String(kAtTheRename.name)) {
            EXPECT_EQ(listing().filter(QStringLiteral(".k.klf.tarrowin-save-")).size(), 1)
                << "none left to remove";
        }

        const ScopedEnvironment noWait = ShortLockWait(0);
        const CliResult next =
            RunProgramWithInput(kCliPath, {"--add", "B", "127.0.0.1", "PKT2", "--file", file}, "pw\n");
        EXPECT_EQ(next.exitCode, cli::Success) << next.err.toStdString();
        EXPECT_EQ(entries(file), (QStringList{Entry("B"), kFirst}));
        EXPECT_EQ(listing(), (QStringList{"k.klf", "k.klf.lock"}));
    }
}

// Where the file system has no unnamed temporary files (strace makes every open of the folder fail
// as such a file system does), the new file is written under a name of the program's own and
// renamed over the old one: new, it is the user's alone; nothing is left beside it.
TEST_F(ProfileWrite, WithoutUnnamedTemporaryFilesTheWriteGoesThroughANamedOne) {
    ASSERT_TRUE(QDir(root_.path()).mkdir(QStringLiteral("named")));
    const QString folder = root_.filePath(QStringLiteral("named"));
    const QString file = folder + QStringLiteral("/k.klf");
    const QString trace = root_.filePath(QStringLiteral("named.trace"));
    const ScopedEnvironment sanitizer("ASAN_OPTIONS", TracedSanitizerOptions().toStdString());
    for (const auto& [name, input] :
         {std::pair{"first", QByteArray("pw\npw\n")}, std::pair{"second", QByteArray("pw\n")}}) {
        const CliResult add = RunProgramWithInput(QStringLiteral("strace"),
                                                  {"-f", "-o", trace, "-P", folder, "-e", "trace=open,openat",
                                                   "-e", "inject=open,openat:error=EOPNOTSUPP", kCliPath,
                                                   "--add", name, "127.0.0.1", "PKT1", "--file", file},
                                                  input);
        EXPECT_EQ(add.exitCode, cli::Success) << add.err.toStdString();
        EXPECT_TRUE(ReadBytes(trace).find("O_TMPFILE") != std::string::npos)
            << "no unnamed temporary file was asked for";
        EXPECT_EQ(PermissionBits(file), 0600u);
    }
    EXPECT_EQ(entries(file), (QStringList{kFirst, QStringLiteral("second;127.0.0.1;PKT1")}));
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"k.klf", "k.klf.lock"}));
}

// Lock files that another user (root, after a `sudo tarrowin-knock`, say) or an earlier version of
// the program left, which this user may only read: whatever they hold, they are used as they are,
// in the user's own folder and in a shared one (mode 1777, where only root may remove root's file).
class OtherUsersLockFileRoot : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root, to run as another user";
        ASSERT_TRUE(root_.isValid());
        ASSERT_EQ(::chmod(QFile::encodeName(root_.path()).constData(), 0755), 0);
    }
    // A folder for nobody's profile file, of the given owner and mode.
    QString folder(const QString& name, uid_t owner, mode_t mode) {
        const QString path = root_.filePath(name);
        const QByteArray encoded = QFile::encodeName(path);
        EXPECT_EQ(::mkdir(encoded.constData(), 0700), 0);
        EXPECT_EQ(::chown(encoded.constData(), owner, owner), 0);
        EXPECT_EQ(::chmod(encoded.constData(), mode), 0);
        return path;
    }

    QTemporaryDir root_;
};

TEST_F(OtherUsersLockFileRoot, IsUsedAsItIs) {
    const struct {
        const char* folder;
        uid_t owner;
        mode_t mode;
    } folders[] = {{"own", kNobody, 0700}, {"shared", 0, 01777}};
    const struct {
        const char* name;
        QByteArray content;
    } locks[] = {{"an earlier version's, naming a running process", QtBytes(LockContent(1))}, {"empty", {}}};
    for (const auto& f : folders) {
        for (const auto& l : locks) {
            SCOPED_TRACE(std::string(f.folder) + ", " + l.name);
            const QString file =
                folder(QStringLiteral("%1-%2").arg(QLatin1String(f.folder)).arg(l.content.size()), f.owner,
                       f.mode) +
                QStringLiteral("/knock.klf");
            const CliResult first =
                RunAsNobody(kCliPath, {"--add", "first", "127.0.0.1", "PKT1", "--file", file}, "pw\npw\n");
            ASSERT_EQ(first.exitCode, cli::Success) << first.err.toStdString();
            // Root's lock file in place of nobody's: readable by all, writable by root alone.
            const QString lock = file + QStringLiteral(".lock");
            const QByteArray lockName = QFile::encodeName(lock);
            QFile::remove(lock);
            WriteBytes(lock, l.content.toStdString());
            ASSERT_EQ(::chown(lockName.constData(), 0, 0), 0);
            ASSERT_EQ(::chmod(lockName.constData(), 0644), 0);
            struct stat before {};
            ASSERT_EQ(::stat(lockName.constData(), &before), 0);

            const ScopedEnvironment noWait = ShortLockWait(0);
            const CliResult second =
                RunAsNobody(kCliPath, {"--add", "second", "127.0.0.1", "PKT1", "--file", file}, "pw\n");
            EXPECT_EQ(second.exitCode, cli::Success) << second.err.toStdString();
            const CliResult list = RunAsNobody(kCliPath, {"--list", "--file", file}, "pw\n");
            EXPECT_EQ(list.out, "first;127.0.0.1;PKT1\nsecond;127.0.0.1;PKT1\n");
            struct stat after {};
            ASSERT_EQ(::stat(lockName.constData(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_uid, 0u);
            EXPECT_EQ(QtBytes(ReadBytes(lock)), l.content);
        }
    }
}

// One that this user may not even read (root's, made under a umask of 077 by an earlier version)
// cannot be locked: the write fails at once, naming the lock file and its owner, and changes nothing.
TEST_F(OtherUsersLockFileRoot, OneThatCannotBeReadIsNamedWithItsOwner) {
    const QString file = folder(QStringLiteral("own"), kNobody, 0700) + QStringLiteral("/knock.klf");
    const CliResult first =
        RunAsNobody(kCliPath, {"--add", "first", "127.0.0.1", "PKT1", "--file", file}, "pw\npw\n");
    ASSERT_EQ(first.exitCode, cli::Success) << first.err.toStdString();
    const QByteArray lockName = QFile::encodeName(file + QStringLiteral(".lock"));
    ASSERT_EQ(::chown(lockName.constData(), 0, 0), 0);
    ASSERT_EQ(::chmod(lockName.constData(), 0600), 0);
    const QByteArray before = QtBytes(ReadBytes(file));

    const CliResult second =
        RunAsNobody(kCliPath, {"--add", "second", "127.0.0.1", "PKT1", "--file", file}, "pw\n");
    EXPECT_EQ(second.exitCode, cli::WriteFailed);
    EXPECT_TRUE(second.err.contains("Cannot lock file \"" + QFile::encodeName(file) +
                                    "\" for writing: no permission to open its lock file \"" + lockName +
                                    "\" (owner: root)"))
        << second.err.toStdString();
    EXPECT_EQ(QtBytes(ReadBytes(file)), before);
}

} // namespace
