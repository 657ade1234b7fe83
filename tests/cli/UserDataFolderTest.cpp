// tarrowin-knock as the package builds it: profile files in the user's data folder.
#include "CliRunner.h"
#include "support/ScopedEnvironment.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using tarrowin::test::PermissionBits;
using tarrowin::test::RunAsNobody;
using tarrowin::test::RunProgram;
using tarrowin::test::RunProgramWithInput;
using tarrowin::test::ScopedEnvironment;

namespace {

// Put together from a macro set at build time. No run of this binary below passes --file, so each
// one uses the default profile path.
const QString kUserDataCliPath = QStringLiteral(TARROWIN_BINARY_DIR "/tests/tarrowin-knock-xdg");

class UserDataFolder : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(root_.isValid()); }

    // Members are built in the order they stand: dataHome_ needs root_'s path, and xdg_ needs
    // dataHome_. Reordering them would read a member that is not yet made.
    QTemporaryDir root_;
    // Neither the folder nor its parent exists yet.
    const QString dataHome_ = root_.filePath(QStringLiteral("data"));
    const ScopedEnvironment xdg_{"XDG_DATA_HOME", QFile::encodeName(dataHome_).toStdString()};
};

// The first add gets the password on two lines because it makes the profile file; --list then
// reads that file with one.
TEST_F(UserDataFolder, TheFirstAddMakesAnOwnerOnlyFolderAndListReadsItBack) {
    const QString entry = QStringLiteral("home;192.0.2.10;PKM4964G1645Y7576");
    const auto added = RunProgramWithInput(
        kUserDataCliPath, {"--add", "home", "192.0.2.10", "PKM4964G1645Y7576"}, "secret\nsecret\n");
    ASSERT_EQ(added.exitCode, 0) << added.err.toStdString();

    const QString folder = dataHome_ + QStringLiteral("/tarrowin");
    // Both levels must be 0700, since the program had to make the parent as well as its own
    // folder.
    EXPECT_EQ(PermissionBits(dataHome_), 0700u);
    EXPECT_EQ(PermissionBits(folder), 0700u);
    // entryList sorts by name, which fixes the expected order, and QDir::Hidden makes a leftover
    // dot file fail the comparison.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"knock.klf", "knock.klf.lock"}));
    EXPECT_EQ(PermissionBits(folder + QStringLiteral("/knock.klf")), 0600u);

    const auto listed = RunProgramWithInput(kUserDataCliPath, {"--list"}, "secret\n");
    EXPECT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    EXPECT_EQ(listed.out, entry.toUtf8() + '\n');
}

TEST_F(UserDataFolder, AnExistingFolderKeepsItsPermissions) {
    const QString folder = dataHome_ + QStringLiteral("/tarrowin");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Set apart from mkpath, whose result depends on the umask. 0750 differs from the 0700 of a
    // new folder, so a reset would show, yet it gives nobody but the owner write access, so the
    // folder is still accepted.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0750), 0);
    const auto added = RunProgramWithInput(kUserDataCliPath, {"--add", "a", "h", "PKT1"}, "pw\npw\n");
    EXPECT_EQ(added.exitCode, 0) << added.err.toStdString();
    EXPECT_EQ(PermissionBits(folder), 0750u);
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/knock.klf")));
}

// XDG_DATA_HOME in a folder every user may write to (mode 1777): another user who makes
// tarrowin/ there first, or a link by that name, must not get the profile file or block it.
class SharedDataHomeRoot : public UserDataFolder {
protected:
    void SetUp() override {
        UserDataFolder::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root, to act as another user";
        // QTemporaryDir makes its folder for the owner alone; nobody must be able to pass through
        // it to reach dataHome_.
        ASSERT_EQ(::chmod(QFile::encodeName(root_.path()).constData(), 0755), 0);
        ASSERT_TRUE(QDir().mkpath(dataHome_));
        ASSERT_EQ(::chmod(QFile::encodeName(dataHome_).constData(), 01777), 0);
    }
    // Set after the base class is built, so dataHome_ already has its value.
    const QString folder_ = dataHome_ + QStringLiteral("/tarrowin");
};

TEST_F(SharedDataHomeRoot, AFolderOrLinkOfAnotherUserIsRefused) {
    const QString mine = root_.filePath(QStringLiteral("mine"));
    ASSERT_TRUE(QDir().mkpath(mine));
    // The link's target is root's own and closed to others, which leaves the owner of the link as
    // the only ground for refusal.
    ASSERT_EQ(::chmod(QFile::encodeName(mine).constData(), 0700), 0);
    const struct {
        const char* name;
        QStringList plant; // run as nobody
        QByteArray why;
    } cases[] = {
        {"a folder",
         {"/bin/mkdir", "-m", "0777", folder_},
         "it is owned by nobody (65534), not by you, root (0)"},
        {"a link to your own folder",
         {"/bin/ln", "-s", mine, folder_},
         "\"" + QFile::encodeName(folder_) + "\" is a symbolic link owned by nobody (65534)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto planted = RunAsNobody(c.plant.first(), c.plant.mid(1));
        ASSERT_EQ(planted.exitCode, 0) << planted.err.toStdString();
        // Reading is refused as well as writing: --list must not take profiles from such a folder
        // either.
        for (const QStringList& args : {QStringList{"--add", "a", "h", "PKT1"}, QStringList{"--list"}}) {
            const auto refused = RunProgramWithInput(kUserDataCliPath, args, "pw\npw\n");
            EXPECT_EQ(refused.exitCode, 6) << args.join(' ').toStdString();
            EXPECT_TRUE(refused.err.contains("The data folder \"" + QFile::encodeName(folder_) +
                                             "\" is not safe to use: " + c.why))
                << refused.err.toStdString();
        }
        EXPECT_TRUE(
            QDir(folder_).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
        // Shows that the refused add wrote nothing through the link.
        EXPECT_TRUE(QDir(mine).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        // Both cases plant at the same path, so it must be free again. A link is removed as a
        // file, because removeRecursively would work on the contents of its target.
        ASSERT_TRUE(QFileInfo(folder_).isSymLink() ? QFile::remove(folder_)
                                                   : QDir(folder_).removeRecursively());
    }
}

TEST_F(SharedDataHomeRoot, AFolderOthersMayWriteToIsRefusedAndYourOwnLinkIsFollowed) {
    // Each mode has a write bit outside the owner's: 0770 & 022 is 020 (group), 0702 & 022 is 002
    // (others). The folder is root's here, so the mode alone decides.
    for (const mode_t mode : {0777, 0770, 0702}) {
        ASSERT_TRUE(QDir().mkpath(folder_));
        ASSERT_EQ(::chmod(QFile::encodeName(folder_).constData(), mode), 0);
        const auto refused = RunProgramWithInput(kUserDataCliPath, {"--add", "a", "h", "PKT1"}, "pw\npw\n");
        EXPECT_EQ(refused.exitCode, 6);
        // The mode is printed in octal, padded to four digits: 0702 gives "0702".
        EXPECT_TRUE(refused.err.contains(
            QStringLiteral("others may write to it (mode %1)").arg(mode, 4, 8, QLatin1Char('0')).toUtf8()))
            << refused.err.toStdString();
        EXPECT_TRUE(QDir(folder_).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        // Frees the name for the next mode and, after the last, for the link, which QFile::link
        // cannot make over an existing entry.
        ASSERT_TRUE(QDir(folder_).removeRecursively());
    }
    const QString mine = root_.filePath(QStringLiteral("mine"));
    ASSERT_TRUE(QDir().mkpath(mine));
    ASSERT_EQ(::chmod(QFile::encodeName(mine).constData(), 0700), 0);
    // Made by root, the user who runs the program, unlike the link nobody plants in the test
    // above; the profile file must then turn up in the target.
    ASSERT_TRUE(QFile::link(mine, folder_));
    const auto added = RunProgramWithInput(kUserDataCliPath, {"--add", "a", "h", "PKT1"}, "pw\npw\n");
    EXPECT_EQ(added.exitCode, 0) << added.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(mine + QStringLiteral("/knock.klf")));
}

TEST_F(UserDataFolder, HelpNamesTheDefaultFile) {
    const auto help = RunProgram(kUserDataCliPath, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    // The path follows XDG_DATA_HOME and is shown although the folder does not exist yet.
    EXPECT_TRUE(
        help.out.contains("Default profile file: " + QFile::encodeName(dataHome_) + "/tarrowin/knock.klf\n"))
        << help.out.toStdString();
}

} // namespace
