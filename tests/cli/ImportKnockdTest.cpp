/*
 * Runs the command-line program on knockd configurations and checks which doors become profiles,
 * which are skipped and what is refused outright. Doors that cannot be used are skipped one by one
 * and the run still succeeds, while bad arguments, unusable files and oversized results end it
 * with an exit code of their own. Dry runs need no password; the others give it on standard input,
 * twice when the profile file is new. Tests that need files make them in a temporary directory,
 * either directly or through WriteConfiguration.
 */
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

// Ends in a slash because the file names are appended to it directly.
const QString kData = QStringLiteral(TARROWIN_TEST_DATA_DIR "/knockd/");

TEST(ImportKnockd, DryRunPrintsTheEntriesAndTouchesNoFile) {
    QTemporaryDir dir;
    const QString file = dir.filePath("doors.klf");
    const CliResult r =
        RunCli({"--import-knockd", kData + "edge-cases.conf", "--host", "gate", "--file", file, "--dry-run"});
    EXPECT_EQ(r.exitCode, cli::Success) << r.err.toStdString();
    EXPECT_EQ(r.out, QByteArray("blanks;gate;PKT7000U8000T9000U10000\ntarget;192.0.2.7;PKT1U2\n"
                                "synNotAck;gate;PKT65535\nudpOnlyWithFinFlag;gate;PKU5000U5001\n"));
    // A name such as semi;colon would add a field to a line that is split at semicolons.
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
    // Standard output names only what was added, so a run that adds nothing leaves it empty.
    EXPECT_TRUE(repeated.out.isEmpty()) << repeated.out.toStdString();
    for (const char* door : {"[openSSH]", "[closeSSH]", "[openHTTPS]"}) {
        EXPECT_TRUE(
            repeated.err.contains(QByteArray("skipped door ") + door + ": already in the profile file"))
            << repeated.err.toStdString();
    }
    const CliResult list = RunProgramWithInput(kCliPath, {"--list", "--file", file}, "pw\n");
    // openSSH and closeSSH are there once for gate and once for other: a door counts as present by
    // more than its name. New entries follow the old ones, in the order of the imports.
    EXPECT_EQ(list.out,
              QByteArray("openSSH;gate;PKT7000T8000T9000\ncloseSSH;gate;PKT9000T8000T7000\n"
                         "openHTTPS;gate;PKT12345T54321T24680T13579\nopenSSH;other;PKT7000T8000T9000\n"
                         "closeSSH;other;PKT9000T8000T7000\n"));
}

TEST(ImportKnockd, BadArgumentsAndUnreadableConfiguration) {
    // Unlike the fwknoprc import, this one requires --host. Its value may be neither empty nor
    // hold a semicolon, and a repeated --dry-run is an error too.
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
    // The arguments are in order here, so the failure is put down to the file and the message has
    // to name it.
    const CliResult missing = RunCli({"--import-knockd", kData + "no-such.conf", "--host", "h", "--dry-run"});
    EXPECT_EQ(missing.exitCode, cli::FileUnusable);
    EXPECT_TRUE(missing.err.contains("no-such.conf")) << missing.err.toStdString();

    // What would block at open or never end is refused before it is read.
    QTemporaryDir dir;
    const QString fifo = dir.filePath("knockd.conf");
    // Opening a FIFO for reading waits until a writer comes, and none ever does here. Without the
    // early refusal this run would hang instead of failing.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // /dev/zero opens at once but has no end, and a directory has no text to read; all three must
    // get the same answer.
    for (const QString& conf : {fifo, QStringLiteral("/dev/zero"), dir.path()}) {
        const CliResult r = RunCli({"--import-knockd", conf, "--host", "h", "--dry-run"});
        EXPECT_EQ(r.exitCode, cli::FileUnusable) << conf.toStdString();
        EXPECT_TRUE(r.err.contains("not a regular file")) << r.err.toStdString();
    }
}

// Writes the text to knockd.conf in the given directory and returns its path. A second call with
// the same directory replaces the first file. The checks are EXPECT because gtest's ASSERT macros
// work only in functions returning void. The file is closed, and so flushed, when conf goes out of
// scope, before the caller starts the program.
QString WriteConfiguration(const QTemporaryDir& dir, const QByteArray& text) {
    const QString path = dir.filePath("knockd.conf");
    QFile conf(path);
    EXPECT_TRUE(conf.open(QIODevice::WriteOnly | QIODevice::Truncate));
    EXPECT_EQ(conf.write(text), text.size());
    return path;
}

// A NUL would end the text there: every door after it would go without a word.
TEST(ImportKnockd, AConfigurationHoldingANulIsNotText) {
    QTemporaryDir dir;
    const QString conf = WriteConfiguration(dir, QByteArray("[first]\nsequence = 7000\n") + '\0' +
                                                     "\n[second]\nsequence = 7001\n");
    const CliResult r = RunCli({"--import-knockd", conf, "--host", "gate", "--dry-run"});
    EXPECT_EQ(r.exitCode, cli::FileUnusable);
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains("it is not a text file (a NUL byte at offset 24)")) << r.err.toStdString();
}

// A terminal acts on control characters (ESC [2J clears it): a door named with one is refused with
// the reason, and its name is shown escaped; so are such names and hosts given to --add.
TEST(ImportKnockd, ControlCharactersAreRefusedAndNeverPrintedRaw) {
    QTemporaryDir dir;
    const QString conf =
        WriteConfiguration(dir, "[\x1b[2Jclear]\nsequence = 7000\n[bell\x07]\nsequence = 7001\n"
                                "[fine]\nsequence = 7002\n");
    const CliResult r = RunCli({"--import-knockd", conf, "--host", "gate", "--dry-run"});
    EXPECT_EQ(r.exitCode, cli::Success) << r.err.toStdString();
    // The good door after the two refused ones still comes through.
    EXPECT_EQ(r.out, "fine;gate;PKT7002\n");
    // The doubled backslash means the four visible characters \x1b are expected, not the escape
    // byte itself.
    EXPECT_TRUE(r.err.contains("skipped door [\\x1b[2Jclear]: a profile name, host or command cannot hold a "
                               "control character (it holds \\x1b)"))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("skipped door [bell\\x07]")) << r.err.toStdString();
    // The raw bytes may appear nowhere in the messages, not even in one that quotes the name.
    EXPECT_FALSE(r.err.contains('\x1b') || r.err.contains('\x07'));

    const QString file = dir.filePath("profiles.klf");
    // One case each for the name, the host and the command of --add, then the host of an import.
    // Besides ESC they cover DEL (0x7f) and U+0085, a control character outside ASCII. A bad door
    // name in a configuration costs only that door, but a bad argument ends the whole run with
    // Usage.
    for (const QStringList& args :
         {QStringList{"--add", "a\x1b[2J", "h", "PKT1"}, QStringList{"--add", "a", "h\x7f", "PKT1"},
          QStringList{"--add", "a", "h", QString::fromUtf16(u"PKT1\u0085")},
          QStringList{"--import-knockd", conf, "--host", "g\x1bh", "--dry-run"}}) {
        const CliResult refused = RunCli(args + QStringList{"--file", file});
        EXPECT_EQ(refused.exitCode, cli::Usage) << args.join(' ').toStdString();
        EXPECT_TRUE(refused.err.contains("cannot hold a control character")) << refused.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(file));
    }
}

// 130 doors whose host has 110,000 characters would make a 38 MB file that no read would take:
// the import is refused before anything is written, and the file stays readable.
TEST(ImportKnockd, AnImportTooLargeForAProfileFileWritesNothing) {
    QTemporaryDir dir;
    QByteArray text;
    // Names and ports differ from door to door (door0 with 7000 up to door129 with 7129), so none
    // can be dropped as a duplicate.
    for (int i = 0; i < 130; ++i)
        text += "[door" + QByteArray::number(i) + "]\nsequence = " + QByteArray::number(7000 + i) + "\n";
    const QString conf = WriteConfiguration(dir, text);
    const QString file = dir.filePath("profiles.klf");
    // The file starts with one profile, so there is something to lose if the refused import wrote
    // anyway.
    ASSERT_EQ(
        RunProgramWithInput(kCliPath, {"--add", "home", "127.0.0.1", "PKT1", "--file", file}, "pw\npw\n")
            .exitCode,
        cli::Success);
    QFile saved(file);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // The encrypted bytes are kept as they are, so that even a rewrite with the same profiles
    // could be told apart.
    const QByteArray before = saved.readAll();
    saved.close();

    const CliResult r = RunProgramWithInput(
        kCliPath, {"--import-knockd", conf, "--host", QString(110000, QChar(u'h')), "--file", file}, "pw\n");
    EXPECT_EQ(r.exitCode, cli::WriteFailed);
    // Only the start of the message is shown on failure, as the output may hold the very long
    // host.
    EXPECT_TRUE(r.err.contains("\"" + QFile::encodeName(file) + "\" was not changed: it would grow to "))
        << r.err.left(300).toStdString();
    EXPECT_TRUE(r.out.isEmpty());
    // Opening again by name reads whatever file is at the path now, even if the program had put a
    // new one in its place.
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), before);
    // Equal bytes show that nothing was written; the listing shows that the file still opens with
    // its password.
    const CliResult list = RunProgramWithInput(kCliPath, {"--list", "--file", file}, "pw\n");
    EXPECT_EQ(list.exitCode, cli::Success);
    EXPECT_EQ(list.out, "home;127.0.0.1;PKT1\n");
}

} // namespace
