/*
 * Runs the built command-line program as a child process and checks what its profile commands
 * print, which exit status they end with and what they leave on disk. A fixture owns a temporary
 * folder for the test, and profiles get into a file there by running --add, so a test's later
 * steps depend on what its earlier runs stored. Passwords normally go in through standard input,
 * one per line. The later tests put the program on a pseudo-terminal instead: they wait for the
 * prompt, type, then read the screen to its end before they collect the exit status. Small polling
 * helpers watch the echo flag and the process state, since both change in another process.
 */
#include "CliRunner.h"
#include "cli/ExitCodes.h"
#include "support/LockFiles.h"
#include "support/LoopbackUdpReceiver.h"
#include "support/TestFiles.h"
#include "support_qt/QtBridge.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

using namespace tarrowin;
using tarrowin::test::CliResult;
using tarrowin::test::HeldLock;
using tarrowin::test::kCliPath;
using tarrowin::test::LockIsFree;
using tarrowin::test::QtBytes;
using tarrowin::test::ReadBytes;
using tarrowin::test::RunProgramWithInput;
using tarrowin::test::ScopedEnvironment;
using tarrowin::test::ShortLockWait;

namespace {

// The argument vector of a program, for exec.
std::vector<std::string> Argv(const QString& program, const QStringList& args) {
    // The program's own path goes in as argv[0], because Exec uses that element both as the path
    // to run and as the first argument.
    std::vector<std::string> argv{QFile::encodeName(program).toStdString()};
    for (const QString& a : args)
        argv.push_back(a.toStdString());
    return argv;
}

// Meant for the child after a fork: it never returns. If execv fails, _exit ends the child without
// running the exit handlers or flushing the stdio buffers it copied from the test process, and the
// parent sees status 127, the one shells use for a command that was not found.
[[noreturn]] void Exec(const std::vector<std::string>& argv) {
    // The pointers borrow the characters of argv, which must stay unchanged until execv has been
    // called. The const_cast below is there because execv takes char* const[]; it does not write
    // to the strings.
    std::vector<char*> raw;
    for (const std::string& s : argv)
        raw.push_back(const_cast<char*>(s.c_str()));
    // execv finds the end of the list by this null pointer, not by a count.
    raw.push_back(nullptr);
    ::execv(raw[0], raw.data());
    ::_exit(127);
}

// GoogleTest builds a new object of this class for each test, so a test starts with an empty
// folder and no profile file. Without another path, the helpers work on file().
class ProfileCommandsTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest leave out the test body, so no test goes on with
    // paths into a folder that could not be made.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // Builds a path only; nothing is created. A test that needs the file to exist has to add a
    // profile or write it itself.
    QString file(const QString& name = QStringLiteral("profiles.klf")) const { return dir_.filePath(name); }

    // Runs tarrowin-knock on the file of this test; every password in `input` is checked to stay out of the
    // output.
    CliResult knock(QStringList args, const QByteArray& input, const QString& path = {}) {
        // --file goes last, so a caller must not pass one of its own unless it wants the option
        // given twice, and must not end its arguments with "--", which would turn the option into
        // an operand.
        args << QStringLiteral("--file") << (path.isEmpty() ? file() : path);
        CliResult outcome = RunProgramWithInput(kCliPath, args, input);
        for (const QByteArray& line : input.split('\n')) {
            // Splitting "Secret-1\n" gives "Secret-1" and an empty piece, and contains() is true
            // for an empty piece, so it has to be left out. Other very short lines could turn up
            // in the output by chance, which is why the check starts at four bytes.
            if (line.size() >= 4) {
                EXPECT_FALSE(outcome.out.contains(line)) << "password on standard output";
                EXPECT_FALSE(outcome.err.contains(line)) << "password on standard error";
            }
        }
        return outcome;
    }

    // The call that creates the file needs the password on two lines, later calls on one. A failed
    // ASSERT here returns from this helper alone: the failure is recorded, but the calling test
    // goes on.
    void add(const QString& name, const QString& host, const QString& command, const QByteArray& input) {
        const CliResult o = knock({QStringLiteral("--add"), name, host, command}, input);
        ASSERT_EQ(o.exitCode, cli::Success) << o.err.toStdString();
    }

    // The arguments of --list on this test's file, which holds one profile under "Tty-Secret-9".
    std::vector<std::string> listOfAFileWithAProfile() {
        // May be called again in the same test: the file then exists, the first line unlocks it
        // and the second is not needed. The file gains another "home" entry each time, so callers
        // look for the entry in the listing instead of comparing the whole output.
        add(QStringLiteral("home"), QStringLiteral("127.0.0.1"), QStringLiteral("PKT1"),
            "Tty-Secret-9\nTty-Secret-9\n");
        return Argv(kCliPath, {QStringLiteral("--list"), QStringLiteral("--file"), file()});
    }

    QByteArray bytes(const QString& path) const { return QtBytes(ReadBytes(path)); }

    // Deletes the folder with all its content when the fixture object is destroyed, so tests need
    // not clean up after themselves.
    QTemporaryDir dir_;
};

// The first --add creates the file and so takes the password twice, the second takes it once. The
// listing keeps the order of adding, and a ";" inside a command is printed as it is: the second
// entry becomes the name, "h" and "PKU9;D10", with a ";" between them.
TEST_F(ProfileCommandsTest, AddCreatesAnOwnerOnlyFileThatListShows) {
    add(QStringLiteral("home"), QStringLiteral("127.0.0.1"), QStringLiteral("PKT1T2T3"),
        "Secret-1\nSecret-1\n");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file()).constData(), &st), 0);
    // st_mode also holds the file type, so the mask keeps just the nine permission bits. The
    // result must be read and write for the owner and nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    add(QString::fromUtf16(u"caf\u00e9"), QStringLiteral("h"), QStringLiteral("PKU9;D10"), "Secret-1\n");
    const CliResult list = knock({QStringLiteral("--list")}, "Secret-1\n");
    EXPECT_EQ(list.exitCode, cli::Success) << list.err.toStdString();
    EXPECT_EQ(list.out, QByteArray("home;127.0.0.1;PKT1T2T3\n") + QString::fromUtf16(u"caf\u00e9").toUtf8() +
                            ";h;PKU9;D10\n");
}

TEST_F(ProfileCommandsTest, NonAsciiAndEmptyPasswordsFromStandardInput) {
    const QByteArray passwords[] = {QString::fromUtf16(u"p\u00e4ss \u5bc6").toUtf8(), "", "trailing-cr"};
    for (const QByteArray& password : passwords) {
        // A new password can be set only where there is no file yet. If the file of the last round
        // stayed, the next password would be tested against it and --add would fail.
        QFile::remove(file());
        add(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), password + "\n" + password + "\n");
        EXPECT_EQ(knock({QStringLiteral("--list")}, password + "\n").out, "a;b;c\n");
        EXPECT_EQ(knock({QStringLiteral("--list")}, password + "\r\n").out, "a;b;c\n"); // a CR LF line too
        // One character more must not unlock. For the empty password this tries "x", which shows
        // that an empty password is compared like any other and does not leave the file open to
        // whatever is typed.
        EXPECT_EQ(knock({QStringLiteral("--list")}, password + "x\n").exitCode, cli::WrongPassword);
    }
    // A last line without a break still counts; no line at all is no password.
    QFile::remove(file());
    // The input is two lines, the second ended by the end of input, so it still serves as the
    // confirmation.
    add(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), "Secret-2\nSecret-2");
    EXPECT_EQ(knock({QStringLiteral("--list")}, "Secret-2").exitCode, cli::Success);
    // Empty input differs from "\n": the loop above sends "\n" as one empty line, which is the
    // empty password, while here there is no line to read. Hence the status for a password not
    // given, not the one for a wrong password.
    EXPECT_EQ(knock({QStringLiteral("--list")}, "").exitCode, cli::PasswordMismatch);
}

TEST_F(ProfileCommandsTest, NewPasswordMustBeConfirmed) {
    struct Case {
        QByteArray input;
    };
    // In turn: a second line that differs, no second line, no input at all, and two lines that
    // differ in the case of one letter.
    const Case cases[] = {{"Secret-1\nSecret-2\n"}, {"Secret-1\n"}, {""}, {"Secret-1\nsecret-1\n"}};
    for (const Case& c : cases) {
        const CliResult o =
            knock({QStringLiteral("--add"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
                  c.input);
        EXPECT_EQ(o.exitCode, cli::PasswordMismatch) << c.input.toStdString();
        EXPECT_FALSE(o.err.isEmpty());
        // A refused creation must leave nothing behind. Otherwise the next case would find a file
        // and be asked for its password, not for a new one.
        EXPECT_FALSE(QFile::exists(file()));
    }
}

TEST_F(ProfileCommandsTest, WrongPasswordChangesNothing) {
    add(QStringLiteral("home"), QStringLiteral("127.0.0.1"), QStringLiteral("PKT1"), "Secret-1\nSecret-1\n");
    // The raw bytes are kept, not a listing, so that a change to the file which leaves the entries
    // alike would still be noticed.
    const QByteArray before = bytes(file());
    const QStringList commands[] = {
        {QStringLiteral("--list")},
        {QStringLiteral("--profile"), QStringLiteral("home")},
        {QStringLiteral("--add"), QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")},
        {QStringLiteral("--remove"), QStringLiteral("home")},
    };
    // The input has one line, as the file exists and --add therefore asks for no confirmation.
    // What the commands would do with the right password plays no part, as the run must end at the
    // password.
    for (const QStringList& args : commands) {
        const CliResult o = knock(args, "Wrong-password\n");
        EXPECT_EQ(o.exitCode, cli::WrongPassword) << args.join(' ').toStdString();
        EXPECT_TRUE(o.err.contains("Incorrect password")) << o.err.toStdString();
        // For --profile an empty output also tells that no knock began, since a knock prints a
        // "Send to Host" line first.
        EXPECT_TRUE(o.out.isEmpty());
        EXPECT_EQ(bytes(file()), before);
    }
}

TEST_F(ProfileCommandsTest, MissingOrUnusableFile) {
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("folder.klf")));
    QFile empty(file(QStringLiteral("empty.klf")));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    // The same bytes that removing the last entry leaves behind, as the test for that case checks.
    empty.write("d41d8cd98f00b204e9800998ecf8427e\r\n\r\n");
    empty.close();
    const QString paths[] = {file(QStringLiteral("none.klf")), file(QStringLiteral("empty.klf"))};
    for (const QString& path : paths) {
        // --add is not in this list because it creates a file where there is none.
        for (const QStringList& args : {QStringList{QStringLiteral("--list")},
                                        QStringList{QStringLiteral("--profile"), QStringLiteral("a")},
                                        QStringList{QStringLiteral("--remove"), QStringLiteral("a")}}) {
            const CliResult o = knock(args, "Secret-1\n", path);
            EXPECT_EQ(o.exitCode, cli::FileUnusable) << path.toStdString();
            // The path is compared in the file system's encoding, the form in which it was handed
            // to the program.
            EXPECT_TRUE(o.err.contains(QFile::encodeName(path))) << o.err.toStdString();
        }
    }
}

// What is not a profile file is refused at once by every mode, and never written over.
TEST_F(ProfileCommandsTest, WhatIsNotAProfileFileIsRefused) {
    // What to refuse and the part of the message that gives the reason. The name only labels a
    // failure in the test's output.
    struct Case {
        const char* name;
        QString path;
        const char* why;
    };
    // Filled step by step, because a file has to be made before its case is added and one case
    // depends on the rights of the user running the test.
    std::vector<Case> cases;
    const QString elf = file(QStringLiteral("program.klf"));
    ASSERT_TRUE(QFile::copy(kCliPath, elf));
    cases.push_back({"ELF file", elf, "not a profile file."});
    const QString utf16 = file(QStringLiteral("utf16.klf"));
    {
        QFile f(utf16);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const QString text = QStringLiteral("home;127.0.0.1;PKT1\r\n");
        // utf16() yields 16-bit units and size() counts units, not bytes, hence the factor two:
        // these 21 characters are written as 42 bytes. The byte order is that of the machine, so
        // little-endian on a little-endian one.
        f.write(reinterpret_cast<const char*>(text.utf16()), text.size() * 2); // UTF-16LE, no mark
    }
    cases.push_back({"UTF-16 without a mark", utf16, "not a profile file."});
    const QString fifo = file(QStringLiteral("fifo.klf"));
    // Nothing ever opens the other end. A plain blocking open for reading would therefore wait for
    // good, which makes this the case that shows whether the type is looked at first.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    cases.push_back({"FIFO", fifo, "it is a FIFO"});
    const QString folder = file(QStringLiteral("folder.klf"));
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("folder.klf")));
    cases.push_back({"folder", folder, "it is a folder"});
    const QString device = file(QStringLiteral("null.klf"));
    // Making a device node takes a privilege. Where mknod fails, the case is simply left out and
    // the others still run.
    if (::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0) // as root only
        cases.push_back({"character device", device, "it is a device"});
    const QString big = file(QStringLiteral("big.klf"));
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 40 << 20 is 41,943,040 bytes, 8 MiB above the 32 MiB the message names. Growing the file
        // by resize leaves a hole, so hardly any disk space is used.
        ASSERT_TRUE(f.resize(qint64(40) << 20)); // sparse
    }
    cases.push_back({"file over the limit", big, "larger than 32 MiB"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QFileInfo before(c.path);
        // Content is read only from regular files below 1 MiB: reading the FIFO would block, and
        // the 40 MiB file is not worth loading. For those the array stays empty, which skips the
        // byte comparison below and leaves time and size as the check.
        const QByteArray content =
            before.isFile() && before.size() < (1 << 20) ? bytes(c.path) : QByteArray();
        for (QStringList args : {QStringList{QStringLiteral("--list")},
                                 QStringList{QStringLiteral("--remove"), QStringLiteral("a")},
                                 QStringList{QStringLiteral("--add"), QStringLiteral("a"),
                                             QStringLiteral("b"), QStringLiteral("c")}}) {
            args << QStringLiteral("--file") << c.path;
            // Two password lines are supplied so that a lack of input cannot be the cause of the
            // failure. The time limit of ten seconds matters for the FIFO, where a program that
            // opens it carelessly would hang.
            const CliResult o = RunProgramWithInput(kCliPath, args, "Secret-1\nSecret-1\n", 10000);
            EXPECT_EQ(o.exitCode, cli::NotAProfileFile) << args.first().toStdString() << o.err.toStdString();
            EXPECT_TRUE(o.err.contains(c.why)) << o.err.toStdString();
            EXPECT_TRUE(o.err.contains("is not a profile file")) << o.err.toStdString();
        }
        const QFileInfo after(c.path);
        EXPECT_EQ(after.lastModified(), before.lastModified());
        EXPECT_EQ(after.size(), before.size());
        if (!content.isEmpty()) {
            EXPECT_EQ(bytes(c.path), content);
        }
    }
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(QFileInfo(fifo).isFile(), false);
}

// Another program keeps the profile file locked past the wait: status 13, and nothing written.
TEST_F(ProfileCommandsTest, AWriteGivesUpWithStatus13WhileAnotherProgramKeepsTheLock) {
    add(QStringLiteral("home"), QStringLiteral("127.0.0.1"), QStringLiteral("PKT1"), "Secret-1\nSecret-1\n");
    const QByteArray before = bytes(file());
    // Taken after the profile was added, because that --add has to write the file itself.
    HeldLock held(file());
    ASSERT_TRUE(held.held());
    // Held in a variable so that it lasts to the end of the test. As a temporary it would be
    // destroyed at the end of this statement, before the program is run.
    const ScopedEnvironment wait = ShortLockWait(200);
    for (const QStringList& args :
         {QStringList{QStringLiteral("--add"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
          QStringList{QStringLiteral("--remove"), QStringLiteral("home")}}) {
        SCOPED_TRACE(args.first().toStdString());
        const CliResult o = knock(args, "Secret-1\n");
        EXPECT_EQ(o.exitCode, cli::FileBusy) << o.err.toStdString();
        EXPECT_TRUE(o.err.contains("\"" + QFile::encodeName(file()) +
                                   "\" is being changed by another program; try again"))
            << o.err.toStdString();
    }
    // Compared while the lock is still held, so nothing but the two refused runs can have touched
    // the file.
    EXPECT_EQ(bytes(file()), before);
    // Released before the listing, so that the result does not depend on whether reading the file
    // waits for the lock.
    held.release();
    const CliResult list = knock({QStringLiteral("--list")}, "Secret-1\n");
    EXPECT_EQ(list.out, "home;127.0.0.1;PKT1\n");
}

// Many rounds of two writers at once: no change is ever lost.
TEST_F(ProfileCommandsTest, WritersAtTheSameTimeLoseNothing) {
    // Twenty rounds add 20 "a" entries and 16 "b" entries, and four rounds (4, 9, 14 and 19)
    // remove one, so 32 entries must be left at the end.
    constexpr int kRounds = 20;
    QStringList expected;
    for (int round = 0; round < kRounds; ++round) {
        // In round 0 there is no file yet and both writers try to create it. That is why both get
        // the password twice below: the one that finds the file already made uses the first line
        // alone.
        QList<QStringList> runs{{QStringLiteral("--add"), QStringLiteral("a%1").arg(round),
                                 QStringLiteral("h"), QStringLiteral("PKT1")},
                                {QStringLiteral("--add"), QStringLiteral("b%1").arg(round),
                                 QStringLiteral("h"), QStringLiteral("PKT2")}};
        // Every fifth round one of them removes an entry of an earlier round instead.
        const bool removing = round % 5 == 4;
        // The entry to remove comes from the round before, which has fully ended: round 4 removes
        // a3. Removing an entry added in the same round would depend on which process wins.
        if (removing)
            runs[1] = {QStringLiteral("--remove"), QStringLiteral("a%1").arg(round - 1)};
        // QProcess can be neither copied nor moved, so the vector holds pointers to the processes.
        std::vector<std::unique_ptr<QProcess>> processes;
        for (QStringList args : runs) {
            args << QStringLiteral("--file") << file();
            auto process = std::make_unique<QProcess>();
            process->start(kCliPath, args);
            processes.push_back(std::move(process));
        }
        // All processes are started before the first gets its password, which brings their writes
        // close together. Closing the channel gives them the end of input.
        for (auto& process : processes) {
            ASSERT_TRUE(process->waitForStarted());
            process->write("Secret-1\nSecret-1\n");
            process->closeWriteChannel();
        }
        for (auto& process : processes) {
            ASSERT_TRUE(process->waitForFinished(30000));
            EXPECT_EQ(process->exitCode(), cli::Success) << process->readAllStandardError().toStdString();
        }
        expected << QStringLiteral("a%1;h;PKT1").arg(round);
        if (removing)
            expected.removeOne(QStringLiteral("a%1;h;PKT1").arg(round - 1));
        else
            expected << QStringLiteral("b%1;h;PKT2").arg(round);
    }
    // Both lists are sorted because the order within a round depends on which writer came first.
    // Empty parts are skipped, as the output ends with a line break and would otherwise give one
    // empty entry.
    QStringList listed = QString::fromUtf8(knock({QStringLiteral("--list")}, "Secret-1\n").out)
                             .split('\n', Qt::SkipEmptyParts);
    listed.sort();
    expected.sort();
    EXPECT_EQ(listed, expected);
    // Once all writers have ended, none of them may have left the file locked.
    EXPECT_TRUE(LockIsFree(file()));
}

// Files the user keeps beside the profile file, however old and whatever their names, survive a
// write; so does a folder of the name the program gives its own temporary files.
TEST_F(ProfileCommandsTest, AWriteKeepsTheFilesBesideTheProfileFile) {
    add(QStringLiteral("home"), QStringLiteral("127.0.0.1"), QStringLiteral("PKT1"), "Secret-1\nSecret-1\n");
    const QStringList kept{QStringLiteral("profiles.klf.backup"), QStringLiteral("profiles.klf.README"),
                           QStringLiteral("profiles.klf.2024v1"), QStringLiteral("profiles.klf.abc123"),
                           QStringLiteral(".profiles.klf.swp"),   QStringLiteral("profiles.klf~")};
    for (const QString& name : kept) {
        QFile::copy(file(), file(name));
        QFile copy(file(name));
        ASSERT_TRUE(copy.open(QIODevice::ReadWrite));
        // setFileTime works on an open file, hence the open above. An hour back makes the copies
        // look old, so a clean-up that goes by age would pick them.
        ASSERT_TRUE(
            copy.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    }
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral(".profiles.klf.tarrowin-save-a1B2c3")));
    // Must be read before the next --add rewrites the file. The copies were made from these same
    // bytes, so one array serves to check them all.
    const QByteArray backup = bytes(file());
    add(QStringLiteral("work"), QStringLiteral("127.0.0.1"), QStringLiteral("PKT2"), "Secret-1\n");
    for (const QString& name : kept)
        EXPECT_EQ(bytes(file(name)), backup) << name.toStdString();
    // The folder has to be there still, and the write has to succeed in spite of it, which the
    // listing below confirms with both entries.
    EXPECT_TRUE(QFileInfo(file(QStringLiteral(".profiles.klf.tarrowin-save-a1B2c3"))).isDir());
    EXPECT_EQ(knock({QStringLiteral("--list")}, "Secret-1\n").out,
              "home;127.0.0.1;PKT1\nwork;127.0.0.1;PKT2\n");
}

// The byte 0xff occurs nowhere in UTF-8, and 0xc3 begins a two-byte character that the line break
// cuts short. Such input must be refused as text, which is why the status is not the one for a
// wrong password.
TEST_F(ProfileCommandsTest, APasswordThatIsNotTextIsRefused) {
    add(QStringLiteral("home"), QStringLiteral("127.0.0.1"), QStringLiteral("PKT1"), "Secret-1\nSecret-1\n");
    // Bytes that are no UTF-8 are not turned into U+FFFD (which would let other bytes unlock).
    for (const QByteArray& input : {QByteArray("\xff\xfe\n"), QByteArray("Secret-1\xc3\n")}) {
        const CliResult o = knock({QStringLiteral("--list")}, input);
        EXPECT_EQ(o.exitCode, cli::PasswordMismatch);
        EXPECT_TRUE(o.err.contains("not valid text")) << o.err.toStdString();
    }
    // Without a file the next --add has to take a new password, so the same check is tested where
    // a password is set.
    QFile::remove(file());
    // Both lines are equal and would pass as password and confirmation. The refusal can therefore
    // come only from the bytes themselves.
    const CliResult o =
        knock({QStringLiteral("--add"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
              "\xff\n\xff\n");
    EXPECT_EQ(o.exitCode, cli::PasswordMismatch);
    EXPECT_FALSE(QFile::exists(file()));
}

TEST_F(ProfileCommandsTest, APasswordPastTheCapIsRefusedAtOnce) {
    add(QStringLiteral("home"), QStringLiteral("127.0.0.1"), QStringLiteral("PKT1"), "Secret-1\nSecret-1\n");
    // Exactly the longest password allowed. It is accepted below both when it is set and when it
    // unlocks, while 4097 bytes are refused at the end of the test.
    const QByteArray atCap(4096, 'p');
    QFile::remove(file());
    add(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), atCap + "\n" + atCap + "\n");
    EXPECT_EQ(knock({QStringLiteral("--list")}, atCap + "\n").exitCode, cli::Success);
    // An endless input, on standard input and on --password-fd, and one long line without a break:
    // each refused as soon as the cap is passed (a run still reading would end by the timeout).
    const QByteArray quoted = QFile::encodeName(kCliPath) + "\" --list --file \"" + QFile::encodeName(file());
    // The strings join into one shell line: an opening quote, the program, --list --file, the
    // profile file, and the closing quote each of these begins with. The shell is bash because <(
    // ) is not part of plain sh. In the last one tr turns ten million zero bytes into "x", giving
    // a line that never breaks.
    const char* const endless[] = {"\" </dev/zero", "\" --password-fd 3 3</dev/zero",
                                   "\" --password-fd 3 3< <(head -c 10000000 /dev/zero | tr '\\0' x)"};
    for (const char* redirection : endless) {
        // The shell's redirection supplies the input here, so no input is passed to the run
        // itself.
        const CliResult o = tarrowin::test::RunProgram(
            QStringLiteral("/bin/bash"),
            {QStringLiteral("-c"), QString::fromUtf8("\"" + quoted + redirection)}, 20000);
        EXPECT_EQ(o.exitCode, cli::PasswordMismatch) << redirection;
        EXPECT_TRUE(o.err.contains("longer than 4096 bytes")) << o.err.toStdString();
    }
    // 4096 bytes and one more. The status tells that the length was refused, not that the password
    // was tried and found wrong.
    EXPECT_EQ(knock({QStringLiteral("--list")}, atCap + "p\n").exitCode, cli::PasswordMismatch);
}

TEST_F(ProfileCommandsTest, ALeadingByteOrderMarkIsPartOfTheText) {
    // U+FEFF is a character like any other in a password, a name or a host.
    const QByteArray mark = "\xef\xbb\xbf";
    // Built by hand: QString::fromUtf16 itself drops a leading U+FEFF.
    const QString bom(QChar(0xFEFF));
    // Name, host and password all begin with the mark, and the listing must print name and host
    // with it. Had the mark been dropped on saving, the output below would lack its three bytes.
    add(bom + "home", bom + "127.0.0.1", QStringLiteral("PKT1"), mark + "abc\n" + mark + "abc\n");
    const CliResult list = knock({QStringLiteral("--list")}, mark + "abc\n");
    EXPECT_EQ(list.exitCode, cli::Success) << list.err.toStdString();
    EXPECT_EQ(list.out, mark + "home;" + mark + "127.0.0.1;PKT1\n");
    EXPECT_EQ(knock({QStringLiteral("--list")}, "abc\n").exitCode, cli::WrongPassword);

    QFile::remove(file());
    // The other way round: the file is locked with plain "abc", and a mark typed in front must not
    // be ignored. A program that strips the mark would pass neither this check nor the one before.
    add(QStringLiteral("home"), QStringLiteral("h"), QStringLiteral("PKT1"), "abc\nabc\n");
    EXPECT_EQ(knock({QStringLiteral("--list")}, mark + "abc\n").exitCode, cli::WrongPassword);
}

TEST_F(ProfileCommandsTest, NoMessageHoldsADoorsKey) {
    // 32 bytes make 44 base64 characters and 64 bytes make 88, the same lengths the test of
    // --spa-keygen expects for its two keys.
    const QString key = QByteArray(32, 'k').toBase64();
    const QString hmac = QByteArray(64, 'h').toBase64();
    // Keys that lost their blank or their field name, and other typos around them.
    const struct {
        QString command;
        const char* error;
    } malformed[] = {
        {"SP A:tcp/22,K:" + key + " H:" + hmac, "SP field A: item 2 is not"},
        {"SP A:tcp/22 " + key + " H:" + hmac, "SP fields are A:,"},
        {"SP A:tcp/22 K:" + key + " H:" + hmac + " P:" + key, "SP field P: not a UDP port"},
        {"SP A:tcp/22 K:" + key + " H:" + hmac + " S:" + hmac, "SP field S: not an IPv4 address"},
        {"SP A:tcp/22 K:" + key + " K:" + key + " H:" + hmac, "SP field K: given twice"},
        {"SP A:tcp/22 K:" + key, "SP field H: missing"},
    };
    const auto expectNoKey = [&](const CliResult& r) {
        // Looking for the first 12 characters also catches a message that quotes just the
        // beginning of a key, which a search for the whole key would miss.
        for (const QString& secret : {key, hmac}) {
            EXPECT_FALSE(r.out.contains(secret.left(12).toLatin1())) << r.out.toStdString();
            EXPECT_FALSE(r.err.contains(secret.left(12).toLatin1())) << r.err.toStdString();
        }
    };
    for (const auto& c : malformed) {
        SCOPED_TRACE(c.error);
        // Refused before any password is asked, with the message the knock gives.
        const CliResult added =
            knock({QStringLiteral("--add"), QStringLiteral("door"), "127.0.0.1", c.command}, {});
        // The input is empty, so a program that asked for the password first would end with the
        // status for a missing password instead.
        EXPECT_EQ(added.exitCode, cli::ConversionError);
        EXPECT_TRUE(added.err.startsWith(QByteArray("tarrowin-knock: ") + c.error))
            << added.err.toStdString();
        expectNoKey(added);
        // Called directly, because knock() would add --file, which does not belong to a plain
        // knock. Its message must equal the one from --add to the byte.
        const CliResult knocked = RunProgramWithInput(kCliPath, {QStringLiteral("127.0.0.1"), c.command}, {});
        EXPECT_EQ(knocked.exitCode, cli::ConversionError);
        EXPECT_EQ(knocked.err, added.err);
        expectNoKey(knocked);
    }
    EXPECT_FALSE(QFile::exists(file()));

    // A door whose prefix is not "SP" may be saved, but running it shows none of its text.
    add(QStringLiteral("door"), QStringLiteral("127.0.0.1"), " SP A:tcp/22 K:" + key + " H:" + hmac,
        "Secret-1\nSecret-1\n");
    // The command begins with a blank, so its first two characters are " S" and not "SP". The
    // message may quote those two characters but nothing after them.
    const CliResult run = knock({QStringLiteral("--profile"), QStringLiteral("door")}, "Secret-1\n");
    EXPECT_EQ(run.exitCode, cli::NeedMoreParams);
    EXPECT_TRUE(run.err.contains("starts with ' S'")) << run.err.toStdString();
    expectNoKey(run);
}

// The folder "missing" does not exist, so the file cannot be created there. The password is given
// and confirmed properly, which leaves the write as the step that fails.
TEST_F(ProfileCommandsTest, WriteFailureIsReported) {
    const QString target = file(QStringLiteral("missing/profiles.klf"));
    const CliResult o =
        knock({QStringLiteral("--add"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
              "Secret-1\nSecret-1\n", target);
    EXPECT_EQ(o.exitCode, cli::WriteFailed);
    EXPECT_TRUE(o.err.contains(QFile::encodeName(target))) << o.err.toStdString();
}

// The same fixture, for the cases that need root.
using ProfileCommandsRoot = ProfileCommandsTest;

// A real full disk: a small tmpfs, mounted in a mount namespace of its own and filled. The write
// fails with status 8 and the reason, the old file stays whole, and nothing is left beside it.
TEST_F(ProfileCommandsRoot, AFullDiskIsReportedAndTheOldFileStaysWhole) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to mount a file system";
    // In the script $1 is the folder and $2 the program. Setting up runs under "set -e", but dd is
    // meant to stop when the disk is full, hence "|| true". Then "set +e" lets the script go on
    // past the failing --add and print its status. The fill file is removed before the listing, so
    // that the old content is read from a file system with room again.
    const char* script = R"(set -e
mount -t tmpfs -o size=256k,mode=0700 tarrowin-test "$1"
printf 'pw\npw\n' | "$2" --add first 127.0.0.1 PKT1 --file "$1/k.klf"
dd if=/dev/zero of="$1/fill" bs=4096 2>/dev/null || true
set +e
printf 'pw\n' | "$2" --add second 127.0.0.1 PKT2 --file "$1/k.klf"
echo "status $?"
rm "$1/fill"
printf 'pw\n' | "$2" --list --file "$1/k.klf"
ls -A "$1")";
    // unshare -m gives the script mounts of its own, and private propagation keeps the tmpfs from
    // showing up outside. The word "sh" after the script becomes $0, so the folder and the program
    // land in $1 and $2.
    const CliResult o =
        tarrowin::test::RunProgram(QStringLiteral("unshare"), {"-m", "--propagation", "private", "/bin/sh",
                                                               "-c", script, "sh", dir_.path(), kCliPath});
    EXPECT_EQ(o.exitCode, 0) << o.err.toStdString();
    // The listing shows the first entry and no trace of the second. "ls -A" also prints names that
    // begin with a dot, so a temporary file left by the failed write would appear here; the lock
    // file is expected to stay.
    EXPECT_EQ(o.out, QByteArray("status ") + QByteArray::number(cli::WriteFailed) +
                         "\nfirst;127.0.0.1;PKT1\nk.klf\nk.klf.lock\n");
    EXPECT_TRUE(o.err.contains("Cannot write file \"" + QFile::encodeName(dir_.path()) +
                               "/k.klf\". No space left on device"))
        << o.err.toStdString();
}

TEST_F(ProfileCommandsTest, RemoveTakesTheFirstEntryOfThatName) {
    const QByteArray pw = "Secret-1\n";
    add(QStringLiteral("dup"), QStringLiteral("first"), QStringLiteral("PKT1"), pw + pw);
    // Placed between the two "dup" entries, so that the listing after the removal shows which one
    // went and that the rest kept their order.
    add(QStringLiteral("other"), QStringLiteral("h"), QStringLiteral("PKT2"), pw);
    // The second of a name is added, with a word on which of them a name reaches.
    const CliResult second = knock(
        {QStringLiteral("--add"), QStringLiteral("dup"), QStringLiteral("second"), QStringLiteral("PKT3")},
        pw);
    EXPECT_EQ(second.exitCode, cli::Success);
    EXPECT_EQ(second.err, "tarrowin-knock: the file holds 2 profiles named \"dup\"; --profile and --remove "
                          "take the first of them\n");
    EXPECT_EQ(knock({QStringLiteral("--remove"), QStringLiteral("dup")}, pw).exitCode, cli::Success);
    EXPECT_EQ(knock({QStringLiteral("--list")}, pw).out, "other;h;PKT2\ndup;second;PKT3\n");

    // Read after the removal, when one "dup" is still in the file. "DUP" must not reach it, and
    // the failed commands must not rewrite anything.
    const QByteArray before = bytes(file());
    for (const char* verb : {"--remove", "--profile"}) {
        const CliResult o =
            knock({QString::fromLatin1(verb), QStringLiteral("DUP")}, pw); // names match with case
        EXPECT_EQ(o.exitCode, cli::UnknownProfile) << verb;
        EXPECT_TRUE(o.err.contains("DUP"));
    }
    EXPECT_EQ(bytes(file()), before);
}

TEST_F(ProfileCommandsTest, RemovingTheLastEntryLeavesAFileWithoutEntries) {
    add(QStringLiteral("only"), QStringLiteral("h"), QStringLiteral("PKT1"), "Secret-1\nSecret-1\n");
    EXPECT_EQ(knock({QStringLiteral("--remove"), QStringLiteral("only")}, "Secret-1\n").exitCode,
              cli::Success);
    EXPECT_EQ(bytes(file()), "d41d8cd98f00b204e9800998ecf8427e\r\n\r\n");
    // A file left without entries counts as unusable for --list, the same as in the test of
    // unusable files, and not as an empty listing.
    EXPECT_EQ(knock({QStringLiteral("--list")}, "Secret-1\n").exitCode, cli::FileUnusable);
}

TEST_F(ProfileCommandsTest, ProfileKnocksItsHostWithItsCommand) {
    // The socket has to be open before the knock is sent. The datagram then waits in it until
    // receive() is called after the program has ended.
    test::LoopbackUdpReceiver receiver;
    const QString port = QString::number(receiver.port());
    // The port is known only at run time, so the command is put together here. With port 40000 it
    // would be "PKU40000", and the output would end in ">>udp:40000".
    add(QStringLiteral("lo"), QStringLiteral("127.0.0.1"), QStringLiteral("PKU") + port,
        "Secret-1\nSecret-1\n");

    const CliResult o = knock(
        {QStringLiteral("--profile"), QStringLiteral("lo"), QStringLiteral("--no-auto-delay")}, "Secret-1\n");
    EXPECT_EQ(o.exitCode, cli::Success) << o.err.toStdString();
    EXPECT_EQ(o.out, "Send to Host:127.0.0.1 Strategy:Port Knocking(PK) \n>>udp:" + port.toLatin1() + "\n");
    EXPECT_TRUE(receiver.receive().has_value());
}

// Both commands can be saved but cannot be run: "PK" has nothing after its prefix, and in "PKTx"
// the port is not a number. The run through --profile must pass on the status of the knock.
TEST_F(ProfileCommandsTest, ProfileEndsAsItsKnockDoes) {
    add(QStringLiteral("short"), QStringLiteral("127.0.0.1"), QStringLiteral("PK"), "Secret-1\nSecret-1\n");
    add(QStringLiteral("bad"), QStringLiteral("127.0.0.1"), QStringLiteral("PKTx"), "Secret-1\n");
    EXPECT_EQ(knock({QStringLiteral("--profile"), QStringLiteral("short")}, "Secret-1\n").exitCode,
              cli::NeedMoreParams);
    EXPECT_EQ(knock({QStringLiteral("--profile"), QStringLiteral("bad")}, "Secret-1\n").exitCode,
              cli::ConversionError);
}

TEST_F(ProfileCommandsTest, BadUsage) {
    // Wrong numbers of operands, modes or options that do not go together, then values that cannot
    // be stored. Since an entry is listed as name;host;command on one line, a ";" in the name or
    // host, or a line break in the host or command, would make it ambiguous. Empty fields and a
    // name of 256 characters are refused as well.
    const QStringList cases[] = {
        {QStringLiteral("--profile")},
        {QStringLiteral("--add"), QStringLiteral("a"), QStringLiteral("b")},
        {QStringLiteral("--list"), QStringLiteral("extra")},
        {QStringLiteral("--list"), QStringLiteral("--remove"), QStringLiteral("a")},
        {QStringLiteral("--list"), QStringLiteral("--no-auto-delay")},
        {QStringLiteral("--list"), QStringLiteral("--file")},
        {QStringLiteral("--add"), QString(), QStringLiteral("b"), QStringLiteral("c")},
        {QStringLiteral("--add"), QString(256, QLatin1Char('n')), QStringLiteral("b"), QStringLiteral("c")},
        {QStringLiteral("--add"), QStringLiteral("a"), QStringLiteral("b\nc"), QStringLiteral("d")},
        {QStringLiteral("--add"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c\rd")},
        {QStringLiteral("--add"), QStringLiteral("x;y"), QStringLiteral("b"), QStringLiteral("c")},
        {QStringLiteral("--add"), QStringLiteral("a"), QStringLiteral("h;x"), QStringLiteral("c")},
        {QStringLiteral("--add"), QStringLiteral("a"), QString(), QStringLiteral("c")},
        {QStringLiteral("--add"), QStringLiteral("a"), QStringLiteral("b"), QString()},
    };
    for (const QStringList& args : cases) {
        // Without --file: a usage error must not touch any profile file.
        const CliResult o = RunProgramWithInput(kCliPath, args, "Secret-1\nSecret-1\n");
        EXPECT_EQ(o.exitCode, cli::Usage) << args.join(' ').toStdString();
        EXPECT_TRUE(o.err.startsWith("tarrowin-knock: ")) << o.err.toStdString();
    }
    // --file twice.
    EXPECT_EQ(knock({QStringLiteral("--list"), QStringLiteral("--file"), file()}, "").exitCode, cli::Usage);
}

// Options and operands in any order, as getopt_long takes them: each line of a group does the same.
TEST_F(ProfileCommandsTest, OptionsInAnyOrder) {
    // The single password line in all runs below is enough because the file is created here.
    add(QStringLiteral("home"), QStringLiteral("127.0.0.1"), QStringLiteral("PKT1"), "Secret-1\nSecret-1\n");
    const QString f = file();
    // outStart is compared with the beginning of the output. Where it is empty the comparison is
    // always true, so for those cases the exit status alone decides.
    struct Case {
        QStringList args;
        int exitCode;
        QByteArray outStart;
    };
    const QByteArray knocked = "Send to Host:127.0.0.1 Strategy:Port Knocking(PK) \n>>tcp:1\n";
    // The order of the cases counts, as they share one file: second, third and fourth are added,
    // second and third are removed, and the later --list must show home and fourth.
    const Case cases[] = {
        {{"--list", "--file", f}, cli::Success, "home;127.0.0.1;PKT1\n"},
        {{"--file", f, "--list"}, cli::Success, "home;127.0.0.1;PKT1\n"},
        {{"--password-fd", "0", "--file=" + f, "--list"}, cli::Success, "home;127.0.0.1;PKT1\n"},
        {{"--profile", "home", "--no-auto-delay", "--file", f}, cli::Success, knocked},
        {{"--no-auto-delay", "--profile", "home", "--file", f}, cli::Success, knocked},
        {{"--file", f, "--no-auto-delay", "--profile=home"}, cli::Success, knocked},
        {{"--no-auto-delay", "--file", f, "--profile", "home", "--password-fd", "0"}, cli::Success, knocked},
        {{"--file", f, "--add", "second", "127.0.0.2", "PKT2"}, cli::Success, ""},
        {{"--add", "third", "--file", f, "127.0.0.3", "PKT3"}, cli::Success, ""},
        {{"--add", "fourth", "127.0.0.4", "--file", f, "--", "PKT4"}, cli::Success, ""},
        {{"--remove", "second", "--file", f}, cli::Success, ""},
        {{"--file", f, "--remove", "third"}, cli::Success, ""},
        {{"--list", "--file", f}, cli::Success, "home;127.0.0.1;PKT1\nfourth;127.0.0.4;PKT4\n"},
        // A profile's name is the word after --profile, even one that starts with "-".
        {{"--profile", "-x", "--file", f}, cli::UnknownProfile, ""},
        {{"--file", f, "--profile", "home", "extra"}, cli::Usage, ""},
    };
    for (const Case& c : cases) {
        const CliResult o = RunProgramWithInput(kCliPath, c.args, "Secret-1\n");
        EXPECT_EQ(o.exitCode, c.exitCode) << c.args.join(' ').toStdString() << "\n" << o.err.toStdString();
        EXPECT_TRUE(o.out.startsWith(c.outStart)) << c.args.join(' ').toStdString() << "\n" << o.out.toStdString();
    }
    // The knock mode: its operands anywhere, or after "--".
    const QStringList knocks[] = {{"127.0.0.1", "PKT1", "--no-auto-delay"},
                                  {"127.0.0.1", "--no-auto-delay", "PKT1"},
                                  {"--no-auto-delay", "--", "127.0.0.1", "PKT1"}};
    // These have to print just what --profile home printed above, as they name the same host and
    // command.
    for (const QStringList& args : knocks) {
        const CliResult o = RunProgramWithInput(kCliPath, args, {});
        EXPECT_EQ(o.exitCode, cli::Success) << args.join(' ').toStdString() << o.err.toStdString();
        EXPECT_EQ(o.out, knocked) << args.join(' ').toStdString();
    }
}

// --add NAME HOST -: the command comes as one line of standard input, so that its keys never stand
// in the argument list; the password then comes from a descriptor (or the terminal).
TEST_F(ProfileCommandsTest, AddReadsTheCommandFromStandardInput) {
    const QString passwordFile = dir_.filePath(QStringLiteral("password"));
    {
        QFile f(passwordFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // One line is enough even for the first case below, which creates the file: it expects a
        // password from --password-fd to be taken without a confirmation.
        f.write("Secret-1\n");
    }
    // The password on descriptor 3, the command on standard input.
    const auto add = [&](const QString& name, const QByteArray& input) {
        // Inside the script "$0" is the program and "$@" its arguments. The shell opens descriptor
        // 3 and then replaces itself by exec, so the status that comes back is the program's own
        // and standard input reaches it untouched.
        return RunProgramWithInput(QStringLiteral("/bin/sh"),
                                   {"-c", "exec \"$0\" \"$@\" 3<\"" + passwordFile + "\"", kCliPath, "--add", name,
                                    "127.0.0.1", "-", "--file", file(), "--password-fd", "3"},
                                   input);
    };
    // 43 characters and "=" make 44, 86 and "==" make 88: the lengths of 32 and 64 bytes in
    // base64.
    const QByteArray spa = "SP A:tcp/22 K:" + QByteArray(43, 'k') + "= H:" + QByteArray(86, 'h') + "==";
    const struct {
        const char* name;
        QByteArray input;
        int exitCode;
        QByteArray stored; // the command in the file, or the start of the message
    } cases[] = {
        {"keys", spa + "\n", cli::Success, spa},
        {"no line break", "PKT1", cli::Success, "PKT1"},
        {"CR LF", "PKT2\r\n", cli::Success, "PKT2"},
        {"two lines", "PKT1\nPKT2\n", cli::Usage, "tarrowin-knock: standard input holds more than one line"},
        {"nothing", "", cli::Usage, "tarrowin-knock: no command on standard input"},
        {"bad field", "SP A:tcp/22 K:x H:y\n", cli::ConversionError, "tarrowin-knock: SP field K:"},
    };
    // Counts the successful cases and gives the next name: the first three store n0, n1 and n2.
    // The refused ones all try n3, which never gets into the file.
    int added = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CliResult o = add(QStringLiteral("n%1").arg(added), c.input);
        EXPECT_EQ(o.exitCode, c.exitCode) << o.err.toStdString();
        if (c.exitCode != cli::Success) {
            EXPECT_TRUE(o.err.startsWith(c.stored)) << o.err.toStdString();
            continue;
        }
        const CliResult list = knock({QStringLiteral("--list")}, "Secret-1\n");
        // The file grows with each success, so only the end of the listing is compared. The stored
        // command must come without the line break it was typed with, be it LF or CR LF.
        EXPECT_TRUE(list.out.endsWith(QStringLiteral("n%1;127.0.0.1;").arg(added).toUtf8() + c.stored + "\n"))
            << list.out.toStdString();
        ++added;
    }
    // Without a descriptor the password would come from the terminal: none here.
    const CliResult noTerminal = RunProgramWithInput(
        QStringLiteral("/usr/bin/setsid"), {"-w", kCliPath, "--add", "x", "h", "-", "--file", file()}, "PKT1\n");
    // setsid starts the program in a new session, which has no controlling terminal to ask on.
    // With -w it waits for the program and returns its status, so the check sees the right one.
    EXPECT_EQ(noTerminal.exitCode, cli::PasswordMismatch) << noTerminal.err.toStdString();
    EXPECT_TRUE(noTerminal.err.contains("No terminal to read the password from")) << noTerminal.err.toStdString();
}

// --spa-keygen --add makes the keys into the profile and prints the server's stanza; what it
// refuses, it refuses before a key is made or a password asked.
TEST_F(ProfileCommandsTest, KeygenAddPutsNewKeysIntoTheProfile) {
    const CliResult made =
        knock({"--add", "door", "127.0.0.1", "SP A:tcp/22", "--spa-keygen"}, "Secret-1\nSecret-1\n");
    ASSERT_EQ(made.exitCode, cli::Success) << made.err.toStdString();
    const QList<QByteArray> lines = made.out.split('\n');
    // Fatal on purpose: the lines below use the indexes 0 to 4, which must exist.
    ASSERT_GE(lines.size(), 5) << made.out.toStdString();
    EXPECT_EQ(lines[0], "# The stanza for the server's access.conf (fwknopd):");
    // The key is what follows the last blank of its line. Base64 has no blanks, so this cannot cut
    // into a key.
    const QByteArray key = lines[2].mid(lines[2].lastIndexOf(' ') + 1);
    const QByteArray hmacKey = lines[3].mid(lines[3].lastIndexOf(' ') + 1);
    EXPECT_EQ(key.size(), 44);
    EXPECT_EQ(hmacKey.size(), 88);
    EXPECT_EQ(lines[4], "HMAC_DIGEST_TYPE        SHA256");
    // The profile must hold the very keys that were printed for the server, for a knock made with
    // others would not be accepted there.
    EXPECT_EQ(knock({QStringLiteral("--list")}, "Secret-1\n").out,
              "door;127.0.0.1;SP A:tcp/22 K:" + key + " H:" + hmacKey + "\n");

    // A command that takes no keys, a command that already has one, the option given twice, and
    // two modes at once.
    const struct {
        QStringList args;
        QByteArray message;
    } refused[] = {
        {{"--spa-keygen", "--add", "a", "h", "PKT1"}, "--spa-keygen --add needs an SP command"},
        {{"--spa-keygen", "--add", "a", "h", "SP A:tcp/22 K:abc"}, "--spa-keygen makes the keys"},
        {{"--spa-keygen", "--add", "a", "h", "SP A:tcp/22", "--spa-keygen"}, "--spa-keygen is given twice"},
        {{"--spa-keygen", "--list"}, "--spa-keygen and --list are two modes"},
    };
    // The file already holds the "door" entry, so the comparison at the end shows that no refused
    // run added to it or rewrote it.
    const QByteArray before = bytes(file());
    for (const auto& r : refused) {
        const CliResult o = knock(r.args, "Secret-1\n");
        EXPECT_EQ(o.exitCode, cli::Usage) << r.args.join(' ').toStdString();
        EXPECT_TRUE(o.err.startsWith("tarrowin-knock: " + r.message)) << o.err.toStdString();
        EXPECT_TRUE(o.out.isEmpty());
    }
    EXPECT_EQ(bytes(file()), before);
}

TEST_F(ProfileCommandsTest, DefaultFileIsBesideTheProgram) {
    // The program is copied into the test's folder so that its default file appears there too, and
    // not beside the program that all tests share.
    const QString copy = dir_.filePath(QStringLiteral("tarrowin-knock"));
    ASSERT_TRUE(QFile::copy(kCliPath, copy));
    // Sets the right to execute explicitly, so that the run does not depend on the permissions the
    // copy was given.
    ASSERT_EQ(::chmod(QFile::encodeName(copy).constData(), 0700), 0);
    const CliResult o = RunProgramWithInput(
        copy, {QStringLiteral("--add"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
        "Secret-1\nSecret-1\n");
    EXPECT_EQ(o.exitCode, cli::Success) << o.err.toStdString();
    EXPECT_TRUE(QFile::exists(dir_.filePath(QStringLiteral("knock.klf"))));
    EXPECT_EQ(RunProgramWithInput(copy, {QStringLiteral("--list")}, "Secret-1\n").out, "a;b;c\n");
}

// Reads what the terminal shows until `until` appears (or the child has gone).
QByteArray ReadScreen(int master, const QByteArray& until, int timeoutMs = 10000) {
    QByteArray screen;
    char buffer[1024];
    // An empty `until` means reading to the end. What is returned may go on past the text looked
    // for, and it starts with this call's own bytes, so callers that want the whole screen have to
    // join the pieces.
    while (until.isEmpty() || !screen.contains(until)) {
        pollfd pfd{master, POLLIN, 0};
        // The limit applies to each wait, not to the whole call. On a timeout the text so far is
        // returned without an error, so callers must check that what they waited for is in it.
        if (::poll(&pfd, 1, timeoutMs) != 1)
            break;
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break; // EIO once the child has gone
        screen.append(buffer, n);
    }
    return screen;
}

// The exit code stays -1 when the program was ended by a signal or could not be waited for, which
// matches none of the expected statuses.
struct TerminalRun {
    int exitCode = -1;
    QByteArray screen; // all the terminal showed
};

// Types `typed` at the prompt already on `screen`, then reads the terminal until the program ends.
TerminalRun TypeAtThePrompt(int master, pid_t pid, QByteArray screen, const QByteArray& typed) {
    // The prompt must have been seen before this is called, as typing earlier could be echoed.
    // Takes over both master and pid: the terminal is closed and the child collected here, so
    // callers must not use either again.
    TerminalRun run;
    if (::write(master, typed.constData(), static_cast<size_t>(typed.size())) != typed.size())
        ADD_FAILURE() << "cannot type at the prompt";
    // Reads to the end before waiting. A child that still has output for a full terminal would
    // block and never exit, and closing the master first would hang up on it.
    run.screen = screen + ReadScreen(master, {});
    ::close(master);
    // Comes after the reading is done, so the child is gone or about to go and the wait is
    // normally short.
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    return run;
}

// On a terminal the password is read without echo, after a prompt on the terminal; Ctrl-D there
// gives no password, and the message starts a line of its own.
TEST_F(ProfileCommandsTest, WhatIsTypedAtTheTerminalPrompt) {
    // "Password: " in `shown` marks the place of the real prompt, which names a file known only at
    // run time and is put in below. Ctrl-D on an empty line is the end of input. After text it
    // merely hands over what was typed, so a second one is needed to end the input there.
    const struct {
        const char* name;
        QByteArray typed;
        int exitCode;
        QByteArray shown;
        bool errorsElsewhere = false; // standard error not on the terminal (2>/dev/null)
    } cases[] = {
        {"the password", "Tty-Secret-9\n", cli::Success, "home;127.0.0.1;PKT1"},
        {"Ctrl-D", "\x04", cli::PasswordMismatch, "Password: \r\ntarrowin-knock: No password given."},
        {"the password, then Ctrl-D twice", "Tty-Secret-9\x04\x04", cli::Success,
         "Password: \r\nhome;127.0.0.1;PKT1"},
        {"standard error elsewhere", "Tty-Secret-9\n", cli::Success, "Password: \r\nhome;127.0.0.1;PKT1",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Prepared before the fork, so that the child has nothing left to do but to start the
        // program.
        const std::vector<std::string> argv = listOfAFileWithAProfile();
        int master = -1;
        // The child becomes the leader of a new session with the new terminal as its controlling
        // terminal and as standard input, output and error.
        const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Done in the child only. The prompt must still appear on the terminal, so it cannot
            // be going through standard error.
            if (c.errorsElsewhere)
                ::dup2(::open("/dev/null", O_WRONLY), STDERR_FILENO);
            Exec(argv);
        }
        // The prompt names the file it unlocks.
        const QByteArray prompt = "Password for " + QFile::encodeName(file()) + ": ";
        const QByteArray screen = ReadScreen(master, prompt);
        ASSERT_TRUE(screen.contains(prompt)) << screen.toStdString();
        const TerminalRun run = TypeAtThePrompt(master, pid, screen, c.typed);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.screen.toStdString();
        // The terminal turns "\n" into "\r\n". With the real prompt put in, this also checks that
        // the output begins on a new line although the typed Enter was not echoed.
        EXPECT_TRUE(run.screen.contains(QByteArray(c.shown).replace("Password: ", prompt)))
            << run.screen.toStdString();
        EXPECT_FALSE(run.screen.contains("Tty-Secret")) << run.screen.toStdString();
    }
}

// A wrong password typed at the terminal may be typed again, three tries in all, as sudo and ssh
// give; a descriptor gives one, even when it is the terminal.
TEST_F(ProfileCommandsTest, ThreeTriesAtTheTerminal) {
    // The program may ask three times on the terminal, so the cases cover the first try, the last
    // try, and one failure too many.
    const struct {
        const char* name;
        std::vector<QByteArray> lines; // each typed after the next prompt shows
        bool passwordFd;
        int exitCode;
    } cases[] = {
        {"right at once", {"Tty-Secret-9\n"}, false, cli::Success},
        {"right at the third try", {"wrong-1\n", "wrong-2\n", "Tty-Secret-9\n"}, false, cli::Success},
        {"wrong three times", {"wrong-1\n", "wrong-2\n", "wrong-3\n"}, false, cli::WrongPassword},
        {"wrong once through --password-fd", {"wrong-1\n"}, true, cli::WrongPassword},
    };
    std::vector<std::string> argv = listOfAFileWithAProfile();
    const QByteArray prompt = "Password for " + QFile::encodeName(file()) + ": ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = argv;
        // Descriptor 0 is the terminal here, and there must still be a single try: naming a
        // descriptor decides this, not what is behind it.
        if (c.passwordFd) {
            args.push_back("--password-fd");
            args.push_back("0");
        }
        int master = -1;
        const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0)
            Exec(args);
        QByteArray screen;
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            // Line i may be typed only when prompt i + 1 has shown, because text typed while echo
            // is on would appear on the screen. The whole screen is counted, as one read can bring
            // more than the next prompt.
            while (screen.count(prompt) < static_cast<qsizetype>(i + 1)) {
                const QByteArray more = ReadScreen(master, prompt);
                // Nothing more means a timeout or a child that has gone. Without this check the
                // loop would never end.
                ASSERT_FALSE(more.isEmpty()) << screen.toStdString();
                screen += more;
            }
            ASSERT_EQ(::write(master, c.lines[i].constData(), static_cast<size_t>(c.lines[i].size())),
                      c.lines[i].size());
        }
        // Nothing is left to type. The call writes zero bytes and serves to read the rest of the
        // screen and collect the status.
        const TerminalRun run = TypeAtThePrompt(master, pid, screen, {});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.screen.toStdString();
        // One prompt for each line typed. After the third wrong password a fourth prompt would
        // show here.
        EXPECT_EQ(run.screen.count(prompt), static_cast<qsizetype>(c.lines.size())) << run.screen.toStdString();
        // The note appears only when another try follows. Right at the third try gives 3 - 1 = 2,
        // wrong three times also gives 2, since the last failure has no next try, and a descriptor
        // gives 0.
        EXPECT_EQ(run.screen.count("Incorrect password, try again."),
                  static_cast<qsizetype>(c.exitCode == cli::Success ? c.lines.size() - 1
                                                                    : c.passwordFd ? 0 : 2))
            << run.screen.toStdString();
        EXPECT_EQ(run.screen.contains("home;127.0.0.1;PKT1"), c.exitCode == cli::Success);
        EXPECT_FALSE(run.screen.contains("wrong-")) << "echoed";
    }
}

// --add NAME HOST - at a terminal asks for the command and does not show it: it may hold keys.
TEST_F(ProfileCommandsTest, AddAsksForTheCommandAtATerminalWithoutShowingIt) {
    add(QStringLiteral("home"), QStringLiteral("127.0.0.1"), QStringLiteral("PKT1"), "Tty-Secret-9\nTty-Secret-9\n");
    const QString passwordFile = dir_.filePath(QStringLiteral("password"));
    {
        QFile f(passwordFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Tty-Secret-9\n");
    }
    const std::vector<std::string> argv =
        Argv(kCliPath, {"--add", "typed", "127.0.0.1", "-", "--file", file(), "--password-fd", "3"});
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    // Descriptor 3 has to be open before the program starts. The copy dup2 makes stays open across
    // exec, so the program finds the password there while standard input remains the terminal.
    if (pid == 0) {
        ::dup2(::open(QFile::encodeName(passwordFile).constData(), O_RDONLY), 3);
        Exec(argv);
    }
    // Standard input is a terminal, so "-" has to lead to a prompt of its own.
    const QByteArray screen = ReadScreen(master, "Command (not shown): ");
    ASSERT_TRUE(screen.contains("Command (not shown): ")) << screen.toStdString();
    const TerminalRun run = TypeAtThePrompt(master, pid, screen, "PKT4242\n");
    EXPECT_EQ(run.exitCode, cli::Success) << run.screen.toStdString();
    EXPECT_FALSE(run.screen.contains("PKT4242")) << run.screen.toStdString();
    // The listing proves that the unseen line was stored whole, without its line break.
    EXPECT_TRUE(knock({QStringLiteral("--list")}, "Tty-Secret-9\n").out.endsWith("typed;127.0.0.1;PKT4242\n"));
}

// Whether the terminal echoes, as its own settings say (the master sees the slave's settings).
bool Echoes(int master) {
    // If the settings cannot be read the answer is false, the same as for echo being off. A check
    // that echo is off therefore relies on the terminal still being open.
    termios settings{};
    return ::tcgetattr(master, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
}

// The program changes the setting at a time of its own, so it is polled: 500 times with 10 ms
// between, about five seconds before giving up.
bool WaitForEcho(int master, bool on) {
    for (int i = 0; i < 500; ++i) {
        if (Echoes(master) == on)
            return true;
        ::usleep(10000);
    }
    return false;
}

// The state letter of a process in /proc (R running, S sleeping, T stopped), or 0.
char ProcessState(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The text looks like "42 (my (x) job) T 1": the last ")" ends the name whatever the name
    // holds, and the state letter is two places further on, after a blank.
    const qsizetype end = text.lastIndexOf(')'); // the name in parentheses may hold blanks
    return end >= 0 && end + 2 < text.size() ? text.at(end + 2) : 0;
}

// Polls for about five seconds, like WaitForEcho. A process that has gone gives 0 and never
// matches, so that case takes the full time.
bool WaitForState(pid_t pid, char state) {
    for (int i = 0; i < 500; ++i) {
        if (ProcessState(pid) == state)
            return true;
        ::usleep(10000);
    }
    return false;
}

// Ctrl-Z at the prompt, then fg, three times: each time the program stops, the terminal is the
// shell's while stopped, the prompt shows again when the program goes on, and what is typed then is
// not echoed.
TEST_F(ProfileCommandsTest, EchoStaysOffAfterStopsAtThePrompt) {
    const std::vector<std::string> argv = listOfAFileWithAProfile();
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A small job-control shell: the program runs as the terminal's foreground job in a group of
        // its own, which the kernel lets stop (the group of a session leader alone would be orphaned).
        std::signal(SIGTTOU, SIG_IGN);
        // Both sides call setpgid, so the group exists whichever runs first after the fork. The
        // job then makes itself the foreground group. It does so from a background group, which
        // would stop it with SIGTTOU if that signal were not ignored here.
        const pid_t job = ::fork();
        if (job == 0) {
            ::setpgid(0, 0);
            ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
            // An ignored signal stays ignored across exec. The default is put back so that the
            // program starts as it would from a real shell.
            std::signal(SIGTTOU, SIG_DFL);
            Exec(argv);
        }
        ::setpgid(job, job);
        int status = 0;
        // Waits until the job has ended. Without WUNTRACED a stop does not make waitpid return, so
        // the shell stays here through all three stops. The loop repeats a wait that a signal
        // broke off.
        while (::waitpid(job, &status, 0) != job) {
        }
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 126);
    }
    QByteArray screen = ReadScreen(master, "Password for ");
    ASSERT_TRUE(screen.contains("Password for ")) << screen.toStdString();
    // Echo must be off by the time the prompt can be read, or a quick typist would show the first
    // letters.
    ASSERT_FALSE(Echoes(master));
    // The job leads its own group, so the number of the foreground group is also its process
    // number. It serves below for /proc and, negated, for signalling the group. It is asked for
    // after the prompt, when the job is sure to be in the foreground.
    const pid_t job = ::tcgetpgrp(master);
    ASSERT_GT(job, 0);

    for (int stop = 1; stop <= 3; ++stop) {
        SCOPED_TRACE(stop);
        // The terminal driver turns this byte into SIGTSTP for the foreground group, as it does
        // for a key press.
        ASSERT_EQ(::write(master, "\x1a", 1), 1); // Ctrl-Z
        EXPECT_TRUE(WaitForState(job, 'T')) << "not stopped, state " << ProcessState(job);
        // A stopped process changes nothing, so the program must have switched echo back on before
        // it stopped. Otherwise the user's shell would be left without echo.
        EXPECT_TRUE(WaitForEcho(master, true)) << "the terminal was not given back while stopped";
        // Does the part of "fg" that is needed here: the group was never taken from the
        // foreground, so it only has to be continued.
        ASSERT_EQ(::kill(-job, SIGCONT), 0);
        EXPECT_TRUE(WaitForEcho(master, false)) << "echo is on again after the stop";
        // What was typed before the stop is gone: the prompt says so by showing again.
        const QByteArray again = ReadScreen(master, "Password for ");
        EXPECT_TRUE(again.contains("Password for ")) << again.toStdString();
        screen += again;
        // Waiting for input again, not spinning.
        EXPECT_TRUE(WaitForState(job, 'S')) << "state " << ProcessState(job);
    }

    // pid is the small shell, which ends with the job's status, so the program's own result
    // arrives here. The password must still work after three stops, without being shown.
    const TerminalRun run = TypeAtThePrompt(master, pid, screen, "Tty-Secret-9\n");
    EXPECT_EQ(run.exitCode, cli::Success) << run.screen.toStdString();
    EXPECT_TRUE(run.screen.contains("home;127.0.0.1;PKT1")) << run.screen.toStdString();
    EXPECT_FALSE(run.screen.contains("Tty-Secret")) << run.screen.toStdString();
}

} // namespace
