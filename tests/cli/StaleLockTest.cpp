// Lock files left by writers that are gone, met by real processes of another user.
#include "CliRunner.h"
#include "cli/ExitCodes.h"
#include "support/LockFiles.h"
#include "support/TestFiles.h"

#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarrowin;
using namespace tarrowin::test;

namespace {

// A lock file as a killed `sudo tarrowin-knock` leaves it: root's, naming its process.
void PlantRootLock(const QString& path, const QByteArray& content) {
    QFile lock(path);
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(lock.write(content), content.size());
    lock.close();
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 0, 0), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
}

class StaleLock : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root, to run as another user";
        ASSERT_TRUE(root_.isValid());
        ASSERT_EQ(::chmod(QFile::encodeName(root_.path()).constData(), 0755), 0);
    }
    // A folder for nobody's profile file, of the given owner and mode.
    QString folder(const char* name, uid_t owner, mode_t mode) {
        const QString path = root_.filePath(name);
        const QByteArray encoded = QFile::encodeName(path);
        EXPECT_EQ(::mkdir(encoded.constData(), 0700), 0);
        EXPECT_EQ(::chown(encoded.constData(), owner, owner), 0);
        EXPECT_EQ(::chmod(encoded.constData(), mode), 0);
        return path;
    }
    CliResult add(const QString& file, const char* name, const QByteArray& passwords) {
        return RunAsNobody(kCliPath, {"--add", name, "127.0.0.1", "PKT1", "--file", file}, passwords);
    }

    QTemporaryDir root_;
};

TEST_F(StaleLock, ARootLockOfAnEndedProcessIsTakenOverInTheUsersFolder) {
    const QString file = folder("home", kNobody, 0700) + "/knock.klf";
    ASSERT_EQ(add(file, "first", "pw\npw\n").exitCode, cli::Success);
    // Left by a killed writer as root; an empty removal lock of the same moment with it.
    PlantRootLock(file + ".lock", LockContent(EndedProcess()));
    PlantRootLock(file + ".lock.rmlock", {});

    const CliResult second = add(file, "second", "pw\n");
    EXPECT_EQ(second.exitCode, cli::Success) << second.err.toStdString();
    EXPECT_FALSE(QFile::exists(file + ".lock"));
    EXPECT_FALSE(QFile::exists(file + ".lock.rmlock"));
    const CliResult list = RunAsNobody(kCliPath, {"--list", "--file", file}, "pw\n");
    EXPECT_EQ(list.out, "first;127.0.0.1;PKT1\nsecond;127.0.0.1;PKT1\n");
}

// In a shared folder (mode 1777) only root may remove root's file: the message names the lock
// file, its owner and what to do, at once rather than after the wait for a live writer.
TEST_F(StaleLock, ALockThatCannotBeRemovedIsNamedWithItsOwner) {
    const QString file = folder("shared", 0, 01777) + "/knock.klf";
    ASSERT_EQ(add(file, "first", "pw\npw\n").exitCode, cli::Success);
    PlantRootLock(file + ".lock", LockContent(EndedProcess()));
    const QByteArray before = ReadBytes(file);

    const CliResult second = add(file, "second", "pw\n");
    EXPECT_EQ(second.exitCode, cli::FileBusy);
    const QByteArray lockName = QFile::encodeName(file + ".lock");
    EXPECT_TRUE(second.err.contains("the lock file \"" + lockName + "\" (owner: root)"))
        << second.err.toStdString();
    EXPECT_TRUE(second.err.contains("Remove that file as root or as the owner of its folder, then try again"))
        << second.err.toStdString();
    QFile after(file);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before);
    EXPECT_TRUE(QFile::exists(file + ".lock"));
}

} // namespace
