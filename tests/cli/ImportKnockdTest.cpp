#include "CliRunner.h"
#include "cli/ExitCodes.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace tarrowin;
using namespace tarrowin::test;

namespace {

const QString kData = QStringLiteral(TARROWIN_TEST_DATA_DIR "/knockd/");

TEST(ImportKnockd, DryRunPrintsTheEntriesAndTouchesNoFile) {
    QTemporaryDir dir;
    const QString file = dir.filePath("doors.klf");
    const CliResult r =
        RunCli({"--import-knockd", kData + "edge-cases.conf", "--host", "gate", "--file", file, "--dry-run"});
    EXPECT_EQ(r.exitCode, cli::Success) << r.err.toStdString();
    EXPECT_EQ(r.out, QByteArray("blanks;gate;PKT7000U8000T9000U10000\ntarget;192.0.2.7;PKT1U2\n"
                                "synNotAck;gate;PKT65535\nudpOnlyWithFinFlag;gate;PKU5000U5001\n"));
    for (const char* door : {"[notSyn]", "[noSequence]", "[badPort]", "[badProtocol]", "[semi;colon]"}) {
        EXPECT_TRUE(r.err.contains(QByteArray("skipped door ") + door)) << r.err.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(file));
}

TEST(ImportKnockd, AddsTheNewDoorsThroughTheLockedWrite) {
    QTemporaryDir dir;
    const QString file = dir.filePath("doors.klf");
    const CliResult added = RunProgramWithInput(
        kCliPath, {"--import-knockd", kData + "debian-knockd.conf", "--host", "gate", "--file", file},
        "pw\npw\n");
    EXPECT_EQ(added.exitCode, cli::Success) << added.err.toStdString();
    // A second import goes into the existing file under its password.
    const CliResult again = RunProgramWithInput(
        kCliPath, {"--import-knockd", kData + "manpage-example-1.conf", "--host", "other", "--file", file},
        "pw\n");
    EXPECT_EQ(again.exitCode, cli::Success) << again.err.toStdString();
    // The first file again: its doors are there, so nothing is added twice.
    const CliResult repeated = RunProgramWithInput(
        kCliPath, {"--import-knockd", kData + "debian-knockd.conf", "--host", "gate", "--file", file},
        "pw\n");
    EXPECT_EQ(repeated.exitCode, cli::Success) << repeated.err.toStdString();
    EXPECT_TRUE(repeated.out.isEmpty()) << repeated.out.toStdString();
    for (const char* door : {"[openSSH]", "[closeSSH]", "[openHTTPS]"}) {
        EXPECT_TRUE(
            repeated.err.contains(QByteArray("skipped door ") + door + ": already in the profile file"))
            << repeated.err.toStdString();
    }
    const CliResult list = RunProgramWithInput(kCliPath, {"--list", "--file", file}, "pw\n");
    EXPECT_EQ(list.out,
              QByteArray("openSSH;gate;PKT7000T8000T9000\ncloseSSH;gate;PKT9000T8000T7000\n"
                         "openHTTPS;gate;PKT12345T54321T24680T13579\nopenSSH;other;PKT7000T8000T9000\n"
                         "closeSSH;other;PKT9000T8000T7000\n"));
}

TEST(ImportKnockd, BadArgumentsAndUnreadableConfiguration) {
    const QList<QStringList> usage{
        {"--import-knockd"},
        {"--import-knockd", kData + "debian-knockd.conf"},
        {"--import-knockd", kData + "debian-knockd.conf", "--host"},
        {"--import-knockd", kData + "debian-knockd.conf", "--host", "a;b", "--dry-run"},
        {"--import-knockd", kData + "debian-knockd.conf", "--host", "", "--dry-run"},
        {"--import-knockd", kData + "debian-knockd.conf", "--host", "h", "--dry-run", "--dry-run"},
        {"--import-knockd", kData + "debian-knockd.conf", "--host", "h", "--bogus"},
    };
    for (const QStringList& args : usage) {
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.exitCode, cli::Usage) << args.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
    const CliResult missing = RunCli({"--import-knockd", kData + "no-such.conf", "--host", "h", "--dry-run"});
    EXPECT_EQ(missing.exitCode, cli::FileUnusable);
    EXPECT_TRUE(missing.err.contains("no-such.conf")) << missing.err.toStdString();

    // What would block at open or never end is refused before it is read.
    QTemporaryDir dir;
    const QString fifo = dir.filePath("knockd.conf");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& conf : {fifo, QStringLiteral("/dev/zero"), dir.path()}) {
        const CliResult r = RunCli({"--import-knockd", conf, "--host", "h", "--dry-run"});
        EXPECT_EQ(r.exitCode, cli::FileUnusable) << conf.toStdString();
        EXPECT_TRUE(r.err.contains("not a regular file")) << r.err.toStdString();
    }
}

} // namespace
