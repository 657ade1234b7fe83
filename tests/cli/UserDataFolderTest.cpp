// tarrowin-knock as the package builds it: profile files in the user's data folder.
#include "CliRunner.h"
#include "support/ScopedEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using tarrowin::test::RunProgram;
using tarrowin::test::RunProgramWithInput;
using tarrowin::test::ScopedEnvironment;

namespace {

const QString kUserDataCliPath = QStringLiteral(TARROWIN_BINARY_DIR "/tests/tarrowin-knock-xdg");

mode_t PermissionBits(const QString& path) {
    struct stat info {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

class UserDataFolder : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(root_.isValid()); }

    QTemporaryDir root_;
    // Neither the folder nor its parent exists yet.
    const QString dataHome_ = root_.filePath(QStringLiteral("data"));
    const ScopedEnvironment xdg_{"XDG_DATA_HOME", QFile::encodeName(dataHome_)};
};

TEST_F(UserDataFolder, TheFirstAddMakesAnOwnerOnlyFolderAndListReadsItBack) {
    const QString entry = QStringLiteral("home;192.0.2.10;PKT7000U7001T7002");
    const auto added = RunProgramWithInput(
        kUserDataCliPath, {"--add", "home", "192.0.2.10", "PKT7000U7001T7002"}, "secret\nsecret\n");
    ASSERT_EQ(added.exitCode, 0) << added.err.toStdString();

    const QString folder = dataHome_ + QStringLiteral("/tarrowin");
    EXPECT_EQ(PermissionBits(dataHome_), 0700u);
    EXPECT_EQ(PermissionBits(folder), 0700u);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"knock.klf"});
    EXPECT_EQ(PermissionBits(folder + QStringLiteral("/knock.klf")), 0600u);

    const auto listed = RunProgramWithInput(kUserDataCliPath, {"--list"}, "secret\n");
    EXPECT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    EXPECT_EQ(listed.out, entry.toUtf8() + '\n');
}

TEST_F(UserDataFolder, AnExistingFolderKeepsItsPermissions) {
    const QString folder = dataHome_ + QStringLiteral("/tarrowin");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0750), 0);
    const auto added = RunProgramWithInput(kUserDataCliPath, {"--add", "a", "h", "PKT1"}, "pw\npw\n");
    EXPECT_EQ(added.exitCode, 0) << added.err.toStdString();
    EXPECT_EQ(PermissionBits(folder), 0750u);
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/knock.klf")));
}

TEST_F(UserDataFolder, HelpNamesTheDefaultFile) {
    const auto help = RunProgram(kUserDataCliPath, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(
        help.out.contains("Default profile file: " + QFile::encodeName(dataHome_) + "/tarrowin/knock.klf\n"))
        << help.out.toStdString();
}

} // namespace
