#include "profiles/ProfileStore.h"
#include "common/QtText.h"

#include "profiles/ProfileList.h"
#include "profiles/crypto/Base64Coding.h"
#include "profiles/crypto/HavalHash.h"
#include "support/LockFiles.h"
#include "support/ProfileFiles.h"
#include "support/TestFiles.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tarrowin;
using namespace tarrowin::test;

namespace {

const QStringList kEntries{"home;127.0.0.1;PKT1T2T3", "work;gate.example;PKU7"};

class ProfileStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString path(const QString& name = "knock.klf") const { return dir_.filePath(name); }

    void write(const QStringList& lines, const QString& password, const QString& name = "knock.klf") {
        MakeProfileFile(path(name), lines, password);
    }
    // A store bound to the file under password; fails the test when it does not unlock.
    void bind(ProfileStore& store, const QString& password, const QString& name = "knock.klf") {
        if (store.load(path(name)))
            ASSERT_TRUE(store.unlock(password));
        else
            store.bindNew(password);
    }
    QStringList linesIn(const QString& password, const QString& name = "knock.klf") {
        const std::optional<QStringList> lines = UnlockedLines(path(name), password);
        EXPECT_TRUE(lines.has_value()) << "the file does not unlock";
        return lines.value_or(QStringList{});
    }
    QTemporaryDir dir_;
};

TEST_F(ProfileStoreTest, EachWriteKeepsWhatAnotherWriterAddedMeanwhile) {
    write(kEntries, "pw");
    ProfileStore window, other;
    bind(window, "pw");
    bind(other, "pw");

    other.append("cli;10.0.0.1;PKT9");
    window.append("gui;10.0.0.2;PKT8");
    const QStringList both = kEntries + QStringList{"cli;10.0.0.1;PKT9", "gui;10.0.0.2;PKT8"};
    EXPECT_EQ(linesIn("pw"), both);
    EXPECT_EQ(window.lines(), both);

    // A removal is applied to the file's content too: the first equal line goes.
    other.append("cli2;h;PK");
    window.remove("home;127.0.0.1;PKT1T2T3");
    const QStringList after{"work;gate.example;PKU7", "cli;10.0.0.1;PKT9", "gui;10.0.0.2;PKT8", "cli2;h;PK"};
    EXPECT_EQ(linesIn("pw"), after);
    EXPECT_EQ(window.lines(), after);
    EXPECT_TRUE(LockIsFree(path()));
}

TEST_F(ProfileStoreTest, AppendNewAddsNoLineTheFileHoldsMeanwhile) {
    write(kEntries, "pw");
    ProfileStore window, other;
    bind(window, "pw");
    bind(other, "pw");
    other.append("x;h;PKT1");
    window.commit({ProfileChange::AppendNew("x;h;PKT1"), ProfileChange::AppendNew("y;h;PKT2"),
                   ProfileChange::AppendNew(kEntries[0]), ProfileChange::AppendNew("y;h;PKT2")});
    EXPECT_EQ(linesIn("pw"), (kEntries + QStringList{"x;h;PKT1", "y;h;PKT2"}));
}

TEST_F(ProfileStoreTest, TwoNewFilesAtOnceBecomeOne) {
    ProfileStore first, second;
    EXPECT_FALSE(first.load(path()));
    EXPECT_FALSE(second.load(path()));
    first.bindNew("pw");
    second.bindNew("pw");
    first.append("a;b;c");
    second.append("d;e;f");
    EXPECT_EQ(linesIn("pw"), (QStringList{"a;b;c", "d;e;f"}));
}

TEST_F(ProfileStoreTest, AFileThatNoLongerUnlocksIsNotOverwritten) {
    write(kEntries, "pw");
    ProfileStore store;
    bind(store, "pw");
    write({"theirs;h;PK"}, "other password");
    const QByteArray theirs = ReadBytes(path());
    for (const auto& change : std::initializer_list<std::function<void()>>{
             [&] { store.append("mine;h;PK"); }, [&] { store.replace({"mine;h;PK"}); }}) {
        try {
            change();
            ADD_FAILURE() << "the changed file was overwritten";
        } catch (const ProfileFileError& e) {
            EXPECT_EQ(e.problem(), ProfileFileProblem::Changed);
            EXPECT_TRUE(QtText(e.message()).contains(path())) << e.what();
        }
        EXPECT_EQ(ReadBytes(path()), theirs);
        EXPECT_EQ(store.lines(), kEntries);
    }
}

TEST_F(ProfileStoreTest, ReplaceWritesOnlyWhatItSaw) {
    write({"old;h;PK"}, "pw");
    ProfileStore store;
    ASSERT_TRUE(store.load(path()));
    store.bindNew("new");
    store.replace(kEntries);
    EXPECT_EQ(linesIn("new"), kEntries);
    EXPECT_EQ(store.password(), "new");
    EXPECT_EQ(store.path(), path());
}

// Lock files as earlier versions left them, which named their owner and were removed after each
// write, and the removal lock beside: whatever they hold, the lock file is used as it is, at once,
// and stays. The kernel's lock on it is all that counts.
TEST_F(ProfileStoreTest, ALockFileOfAnEarlierVersionIsUsedAsItIs) {
    write(kEntries, "pw");
    const struct {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"naming this running process", LockContent(::getpid())},
        {"naming an ended process", LockContent(EndedProcess())},
        {"naming a process of another host",
         LockContent(::getpid(), "another-host", "11111111-1111-1111-1111-111111111111",
                     "22222222222222222222222222222222")},
        {"empty", {}},
        {"garbled", "garbage\n"},
    };
    const ScopedEnvironment noWait = ShortLockWait(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(path("knock.klf.lock"), c.content);
        WriteBytes(path("knock.klf.lock.rmlock"), LockContent(::getpid()));
        struct stat before {};
        ASSERT_EQ(::stat(QFile::encodeName(path("knock.klf.lock")).constData(), &before), 0);
        ProfileStore store;
        bind(store, "pw");
        const QStringList expected = linesIn("pw") + QStringList{QStringLiteral("after;h;PK")};
        store.append(QStringLiteral("after;h;PK"));
        EXPECT_EQ(linesIn("pw"), expected);
        struct stat after {};
        ASSERT_EQ(::stat(QFile::encodeName(path("knock.klf.lock")).constData(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(ReadBytes(path("knock.klf.lock")), c.content);
        EXPECT_TRUE(QFile::exists(path("knock.klf.lock.rmlock")));
    }
}

TEST_F(ProfileStoreTest, AWriterWaitsForTheLockOfAnother) {
    write(kEntries, "pw");
    ProfileStore store;
    bind(store, "pw");
    HeldLock held(path());
    ASSERT_TRUE(held.held());
    std::thread writer([&store] { store.append("waited;h;PK"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(linesIn("pw"), kEntries); // still waiting
    held.release();
    writer.join();
    EXPECT_EQ(linesIn("pw"), kEntries + QStringList{"waited;h;PK"});
}

// A live writer that keeps the lock past the wait: the write gives up, says so and writes nothing.
TEST_F(ProfileStoreTest, AWriteGivesUpWhileAnotherWriterKeepsTheLock) {
    write(kEntries, "pw");
    ProfileStore store;
    bind(store, "pw");
    const QByteArray before = ReadBytes(path());
    HeldLock held(path());
    ASSERT_TRUE(held.held());
    const ScopedEnvironment wait = ShortLockWait(300);
    QElapsedTimer took;
    took.start();
    try {
        store.append(QStringLiteral("never;h;PK"));
        FAIL() << "the write did not give up";
    } catch (const ProfileFileError& e) {
        EXPECT_EQ(e.problem(), ProfileFileProblem::Busy);
        EXPECT_EQ(QtText(e.message()),
                  QStringLiteral("\"%1\" is being changed by another program; try again").arg(path()));
    }
    EXPECT_GE(took.elapsed(), 300);
    EXPECT_EQ(ReadBytes(path()), before);
    EXPECT_FALSE(LockIsFree(path())); // still the other writer's
}

TEST_F(ProfileStoreTest, AWriteIntoAMissingFolderSaysSo) {
    ProfileStore store;
    ASSERT_FALSE(store.load(path("gone/knock.klf")));
    store.bindNew("pw");
    try {
        store.append("home;127.0.0.1;PKT1");
        FAIL() << "the write did not fail";
    } catch (const ProfileFileError& e) {
        EXPECT_EQ(e.problem(), ProfileFileProblem::WriteFailed);
        EXPECT_TRUE(QtText(e.message())
                        .contains(QStringLiteral("its folder \"%1\" does not exist").arg(path("gone"))))
            << QtText(e.message()).toStdString();
    }
}

TEST_F(ProfileStoreTest, LinesWithBreaksAreNeverSaved) {
    write(kEntries, "pw");
    const QByteArray before = ReadBytes(path());
    for (const QString& bad :
         {QString("h\n;x;y"), QString("a\r\nb;;"), QString("a\rb;;"), QString::fromLatin1("a;b;c\0d", 7)}) {
        TBlowfish cipher;
        try {
            SaveProfileFile(cipher, kEntries + QStringList{bad}, "pw", path());
            ADD_FAILURE() << "saved a line holding a break";
        } catch (const ProfileFileError& e) {
            EXPECT_EQ(e.problem(), ProfileFileProblem::BadEntry);
        }
        EXPECT_EQ(ReadBytes(path()), before);
    }
}

TEST_F(ProfileStoreTest, WhatIsNotARegularFileIsRefusedAtOnce) {
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo.klf")).constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir_.path()).mkdir("folder.klf"));
    ASSERT_TRUE(QFile::link(path("fifo.klf"), path("link-to-fifo.klf")));
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = QFile::encodeName(path("socket.klf"));
    ASSERT_LT(socketPath.size(), qsizetype(sizeof address.sun_path));
    std::memcpy(address.sun_path, socketPath.constData(), socketPath.size());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    const struct {
        QString path;
        const char* kind;
    } cases[] = {
        {path("fifo.klf"), "it is a FIFO"},     {path("link-to-fifo.klf"), "it is a FIFO"},
        {path("folder.klf"), "it is a folder"}, {path("socket.klf"), "it is a socket"},
        {"/dev/null", "it is a device"},        {"/dev/zero", "it is a device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        for (bool saving : {false, true}) {
            try {
                if (saving) {
                    TBlowfish cipher;
                    SaveProfileFile(cipher, kEntries, "pw", c.path);
                } else {
                    ProfileStore store;
                    store.load(c.path);
                }
                ADD_FAILURE() << "not refused";
            } catch (const ProfileFileError& e) {
                EXPECT_EQ(e.problem(), ProfileFileProblem::NotProfileFile);
                EXPECT_TRUE(QtText(e.message()).contains(c.kind)) << e.what();
            }
        }
    }
    ::close(sock);
    EXPECT_TRUE(QFileInfo(path("folder.klf")).isDir());
    EXPECT_TRUE(QFileInfo(path("link-to-fifo.klf")).isSymLink());
}

TEST_F(ProfileStoreTest, AFileOverTheLimitIsRefusedBeforeItIsRead) {
    QFile big(path());
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(kMaxProfileFileSize + 1)); // sparse: nothing to read in a hurry
    big.close();
    try {
        LoadProfileFile(path());
        ADD_FAILURE() << "not refused";
    } catch (const ProfileFileError& e) {
        EXPECT_EQ(e.problem(), ProfileFileProblem::NotProfileFile);
        EXPECT_TRUE(QtText(e.message()).contains("larger than 32 MiB")) << e.what();
    }
    ASSERT_TRUE(big.resize(kMaxProfileFileSize)); // at the limit it is read, and found to be no profile file
    EXPECT_THROW(LoadProfileFile(path()), ProfileFileError);
}

// Nothing is written that reading would refuse: a change that would make the file larger than the
// limit is refused before anything is written, and the file stays as it was.
TEST_F(ProfileStoreTest, AChangeThatWouldPassTheReadLimitIsRefused) {
    write(kEntries, "pw");
    const QByteArray before = ReadBytes(path());
    ProfileStore store;
    bind(store, "pw");
    // The entry alone would fill the file to the byte; with the entries there it is too much.
    const QString huge = "big;" + QString(kMaxProfileTextLength - 9, QChar(u'h')) + ";PK";
    ASSERT_EQ(ProfileFileSize(huge.size() + 2), kMaxProfileFileSize);
    try {
        store.append(huge);
        ADD_FAILURE() << "not refused";
    } catch (const ProfileFileError& e) {
        EXPECT_EQ(e.problem(), ProfileFileProblem::TooLarge);
        EXPECT_TRUE(QtText(e.message()).startsWith(QStringLiteral("\"%1\" was not changed").arg(path())))
            << e.what();
        EXPECT_TRUE(QtText(e.message()).contains(QStringLiteral("at most 33554432 bytes (32 MiB)")))
            << e.what();
    }
    EXPECT_EQ(ReadBytes(path()), before);
    EXPECT_EQ(store.lines(), kEntries);
    EXPECT_TRUE(LockIsFree(path()));
    // The store still writes what fits.
    store.append(QStringLiteral("small;h;PK"));
    EXPECT_EQ(linesIn("pw"), kEntries + QStringList{"small;h;PK"});
}

TEST_F(ProfileStoreTest, ChangesTellWhetherTheyTookEffect) {
    QStringList lines{"a", "b", "a"};
    const QList<bool> applied = ApplyProfileChanges(
        lines, {ProfileChange::AppendNew("a"), ProfileChange::AppendNew("c"), ProfileChange::AppendNew("c"),
                ProfileChange::Remove("a"), ProfileChange::Remove("a"), ProfileChange::AppendNew("a"),
                ProfileChange::Remove("x"), ProfileChange::Append("b")});
    EXPECT_EQ(applied, (QList<bool>{false, true, false, true, true, true, false, true}));
    EXPECT_EQ(lines, (QStringList{"b", "c", "a", "b"}));
}

// A save killed after its new file got a name, before the rename, leaves it under a name no user
// would choose: ".<file>.tarrowin-save-" and six letters or digits. The next write of that file
// removes those that are this user's regular files, however young (under the lock no other write
// is under way), and nothing else: the user's own files beside, whatever their names and age, stay.
TEST_F(ProfileStoreTest, AWriteRemovesOnlyItsOwnLeftOverFiles) {
    write(kEntries, "pw");
    const auto plant = [this](const QString& name) {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write("kept"), 4);
        ASSERT_TRUE(file.flush());
        ASSERT_TRUE(
            file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    };
    const QStringList removed{".knock.klf.tarrowin-save-aB3dE9", ".knock.klf.tarrowin-save-000000"};
    const QStringList kept{"knock.klf.backup",
                           "knock.klf.README",
                           "knock.klf.2024v1",
                           "knock.klf.abc123",
                           "knock.klf.aB3dE9",
                           ".knock.klf.tarrowin-save-aB3dE",
                           ".knock.klf.tarrowin-save-aB3-E9",
                           ".knock.klf.tarrowin-save-aB3dE9x",
                           ".other.klf.tarrowin-save-aB3dE9",
                           "knock.klf.tarrowin-save-aB3dE9"};
    for (const QString& name : removed + kept)
        plant(name);
    // A symbolic link and a folder of that name, and another user's file (as root), stay too.
    ASSERT_TRUE(QFile::link(path("knock.klf.backup"), path(".knock.klf.tarrowin-save-Link00")));
    ASSERT_TRUE(QDir(dir_.path()).mkdir(".knock.klf.tarrowin-save-Dir000"));
    plant(".knock.klf.tarrowin-save-Others");
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        ASSERT_EQ(
            ::chown(QFile::encodeName(path(".knock.klf.tarrowin-save-Others")).constData(), 65534, 65534), 0);
    }
    ProfileStore store;
    bind(store, "pw");
    store.append(QStringLiteral("after;h;PK"));
    for (const QString& name : removed)
        EXPECT_FALSE(QFile::exists(path(name))) << name.toStdString();
    for (const QString& name : kept)
        EXPECT_EQ(ReadBytes(path(name)), "kept") << name.toStdString();
    EXPECT_TRUE(QFileInfo(path(".knock.klf.tarrowin-save-Link00")).isSymLink());
    EXPECT_TRUE(QFileInfo(path(".knock.klf.tarrowin-save-Dir000")).isDir());
    EXPECT_EQ(QFile::exists(path(".knock.klf.tarrowin-save-Others")), asRoot);
    EXPECT_EQ(linesIn("pw"), kEntries + QStringList{"after;h;PK"});
}

TEST_F(ProfileStoreTest, OnlyAnEmptyFileOrAProfileFileIsReplaced) {
    const QString text = "home;127.0.0.1;PKT1\nwork;h;PK\n";
    const QByteArray others[] = {
        QByteArray("\x7f"
                   "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0\x3e\0",
                   20),
        QStringEncoder(QStringEncoder::Utf16LE).encode(text), // UTF-16 without a byte-order mark
        "just some notes\n",
    };
    for (const QByteArray& bytes : others) {
        WriteBytes(path("other"), bytes);
        ASSERT_TRUE(QFile::link(path("other"), path("link.klf")));
        for (const char* name : {"other", "link.klf"}) {
            TBlowfish cipher;
            EXPECT_THROW(SaveProfileFile(cipher, kEntries, "pw", path(name)), ProfileFileError);
        }
        EXPECT_EQ(ReadBytes(path("other")), bytes);
        EXPECT_TRUE(QFileInfo(path("link.klf")).isSymLink());
        QFile::remove(path("link.klf"));
    }
    WriteBytes(path("empty.klf"), {});
    write(kEntries, "pw", "empty.klf");
    EXPECT_EQ(linesIn("pw", "empty.klf"), kEntries);
}

using ProfileStoreRoot = ProfileStoreTest;

TEST_F(ProfileStoreRoot, ReplacingAsRootKeepsOwnerAndGroup) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    write(kEntries, "pw");
    const QByteArray name = QFile::encodeName(path());
    ASSERT_EQ(::chown(name.constData(), 65534, 65534), 0);
    ProfileStore store;
    bind(store, "pw");
    store.append("more;h;PK");
    struct stat st {};
    ASSERT_EQ(::stat(name.constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ProfileStoreTest, AUtf16FileWithADanglingOddByteStillUnlocks) {
    write(kEntries, "pw");
    const QString text = QString::fromLatin1(ReadBytes(path()));
    for (const auto& [mark, encoding] : {std::pair{QByteArray("\xFF\xFE"), QStringEncoder::Utf16LE},
                                         std::pair{QByteArray("\xFE\xFF"), QStringEncoder::Utf16BE}}) {
        WriteBytes(path(), mark + QStringEncoder(encoding).encode(text) + "\x41");
        EXPECT_EQ(linesIn("pw"), kEntries);
    }
}

// A store's save encrypts only what follows the lines that the file already holds as written; the
// result must be byte for byte what a save of the whole list gives, whatever the file held before.
TEST_F(ProfileStoreTest, EverySaveGivesTheBytesOfAWholeSave) {
    const QString home = kEntries[0], work = kEntries[1];
    const auto utf16 = [](const QString& text) {
        return QByteArray(reinterpret_cast<const char*>(text.utf16()), 2 * text.size());
    };
    // Files that unlock to kEntries, in the ways a file may hold them; asWritten: whether the text
    // is the lines as a save writes them, so that a save may keep cipher bytes of the file.
    const struct {
        const char* name;
        QByteArray text; // what the cipher text encrypts
        bool asWritten;
        bool utf16File = false; // the file in UTF-16 with a byte-order mark
    } starts[] = {
        {"written by a save", utf16(ProfileText(kEntries)), true},
        {"a UTF-16 file", utf16(ProfileText(kEntries)), true, true},
        {"LF line ends", utf16(home + "\n" + work + "\n"), false},
        {"no break after the last line", utf16(home + "\r\n" + work), false},
        {"NULs in place of the last CR LF", utf16(home + "\r\n" + work + QString(2, QChar(0))), false},
        {"an odd cipher byte after the text", utf16(ProfileText(kEntries)) + "A", true},
    };
    // Outside ASCII, and a pair of surrogates: the new text is put together beside kept bytes.
    const QString mine = QString::fromUtf8("m\u00efne;10.0.0.3;PKT5"),
                  theirs = QString::fromUtf8("\U0001D11E theirs;10.0.0.4;PKU6");
    for (const auto& start : starts) {
        SCOPED_TRACE(start.name);
        TBlowfish cipher;
        cipher.InitStr("pw", THaval::Class());
        QByteArray cipherBytes(start.text.size(), Qt::Uninitialized);
        cipher.EncryptCFB8bit(reinterpret_cast<const std::uint8_t*>(start.text.constData()),
                              reinterpret_cast<std::uint8_t*>(cipherBytes.data()), start.text.size());
        const QByteArray file =
            HashTextMd5(ProfileText(kEntries)).toLatin1() + "\r\n" + Base64Encode(cipherBytes) + "\r\n";
        WriteBytes(path(), start.utf16File
                               ? "\xFF\xFE" +
                                     QStringEncoder(QStringEncoder::Utf16LE).encode(QString::fromLatin1(file))
                               : file);
        const std::optional<TProfileFileContent> content = LoadProfileFile(path());
        ASSERT_TRUE(content);
        const std::optional<DecodedProfile> decoded = ProfileCodec::Decode(cipher, *content, "pw");
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->lines, kEntries);
        EXPECT_EQ(decoded->kept.has_value(), start.asWritten);

        ProfileStore store, other;
        bind(store, "pw");
        ASSERT_EQ(store.lines(), kEntries);
        const auto expectWholeSave = [&](const char* step) {
            SCOPED_TRACE(step);
            TBlowfish fresh;
            EXPECT_EQ(ReadBytes(path()), SaveProfileFile(fresh, store.lines(), "pw", path("whole.klf")));
        };
        store.append(mine);
        expectWholeSave("append");
        store.remove(mine);
        expectWholeSave("remove the last");
        store.append(QStringList{mine, theirs});
        expectWholeSave("append two");
        store.remove(home);
        expectWholeSave("remove the first");
        store.remove(theirs);
        store.append(theirs);
        expectWholeSave("the last line again");
        store.replace(QStringList{work, theirs, mine});
        expectWholeSave("replace");
        bind(other, "pw");
        other.append(home);
        store.append(mine);
        expectWholeSave("merged with a write elsewhere");
        EXPECT_EQ(store.lines(), (QStringList{work, theirs, mine, home, mine}));
    }
}

} // namespace
