/*
 * Exercises ProfileStore, and the load, save and change functions beneath it, on real files in a
 * temporary folder. The usual path is to plant an encrypted file, tie one or more stores to it
 * with load() and then unlock() or bindNew(), change it through a store, and unlock the file again
 * without the store to compare. Two stores on one path stand for two programs writing the same
 * file, with the file and its lock as the state they share. Refused writes are checked from both
 * sides: the file keeps its bytes and the error names the problem.
 */
#include "profiles/ProfileStore.h"

#include "common/Path.h"
#include "profiles/ProfileList.h"
#include "profiles/crypto/Base64Coding.h"
#include "profiles/crypto/HavalHash.h"
#include "support/LockFiles.h"
#include "support/ProfileFiles.h"
#include "support/TempDir.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <utime.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tarrowin;
using namespace tarrowin::test;

namespace {

// The starting content for the tests that need a filled file. The order matters, since results are
// compared as lists: later lines are expected after these two.
const TextList kEntries{u"home;127.0.0.1;PKT1T2T3", u"work;gate.example;PKU7"};

// googletest builds a new fixture for each test, so each one starts with its own folder and no
// test sees another's files.
class ProfileStoreTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test works on paths in a folder
    // that was not made.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    // AnyText lets the callers pass narrow and UTF-16 names alike.
    std::u16string path(const AnyText& name = u"knock.klf") const { return dir_.filePath(name.value); }

    // Goes past any store the test has bound, so it also serves to change a file behind a store's
    // back. An existing profile file is replaced.
    void write(const TextList& lines, const std::u16string& password,
               const std::u16string& name = u"knock.klf") {
        MakeProfileFile(path(name), lines, password);
    }
    // A store bound to the file under password; fails the test when it does not unlock.
    void bind(ProfileStore& store, const std::u16string& password,
              const std::u16string& name = u"knock.klf") {
        // load() gives false when there is no file yet, and the store then takes the password for
        // a file to come. The ASSERT leaves only this helper, not the test that called it; the
        // failure is recorded all the same.
        if (store.load(path(name)))
            ASSERT_TRUE(store.unlock(password));
        else
            store.bindNew(password);
    }
    // Reads the file itself rather than a store's memory, so it shows what was really saved. When
    // the password does not fit, the test fails but goes on with an empty list instead of reading
    // an empty optional.
    TextList linesIn(const std::u16string& password, const std::u16string& name = u"knock.klf") {
        const std::optional<TextList> lines = UnlockedLines(path(name), password);
        EXPECT_TRUE(lines.has_value()) << "the file does not unlock";
        return lines.value_or(TextList{});
    }
    TempDir dir_;
};

// Both stores are bound before either writes, so each remembers only kEntries. A store that wrote
// out its own memory would drop the other's line.
TEST_F(ProfileStoreTest, EachWriteKeepsWhatAnotherWriterAddedMeanwhile) {
    write(kEntries, u"pw");
    ProfileStore window, other;
    bind(window, u"pw");
    bind(other, u"pw");

    other.append(u"cli;10.0.0.1;PKT9");
    window.append(u"gui;10.0.0.2;PKT8");
    // The order is that of the writes: cli went into the file first, and gui was added to what the
    // file then held. window.lines() must show cli too, although window never loaded again.
    const TextList both = kEntries + TextList{u"cli;10.0.0.1;PKT9", u"gui;10.0.0.2;PKT8"};
    EXPECT_EQ(linesIn(u"pw"), both);
    EXPECT_EQ(window.lines(), both);

    // A removal is applied to the file's content too: the first equal line goes.
    other.append(u"cli2;h;PK");
    // At this point window has not seen cli2. The removal goes by the line's text, not by a
    // position, so it still hits the right line and cli2 survives it.
    window.remove(u"home;127.0.0.1;PKT1T2T3");
    const TextList after{u"work;gate.example;PKU7", u"cli;10.0.0.1;PKT9", u"gui;10.0.0.2;PKT8", u"cli2;h;PK"};
    EXPECT_EQ(linesIn(u"pw"), after);
    EXPECT_EQ(window.lines(), after);
    EXPECT_TRUE(LockIsFree(path()));
}

// "New" is judged against the file as it is at the commit, not against what the store last saw.
TEST_F(ProfileStoreTest, AppendNewAddsNoLineTheFileHoldsMeanwhile) {
    write(kEntries, u"pw");
    ProfileStore window, other;
    bind(window, u"pw");
    bind(other, u"pw");
    other.append(u"x;h;PKT1");
    // Of these four changes only one adds a line: x is in the file through the other store,
    // kEntries[0] was there from the start, and the second y equals the one added earlier in the
    // same commit.
    window.commit({ProfileChange::AppendNew(u"x;h;PKT1"), ProfileChange::AppendNew(u"y;h;PKT2"),
                   ProfileChange::AppendNew(kEntries[0]), ProfileChange::AppendNew(u"y;h;PKT2")});
    EXPECT_EQ(linesIn(u"pw"), (kEntries + TextList{u"x;h;PKT1", u"y;h;PKT2"}));
}

TEST_F(ProfileStoreTest, TwoNewFilesAtOnceBecomeOne) {
    ProfileStore first, second;
    // Both loads come before the first write, so both stores take the file for a new one.
    EXPECT_FALSE(first.load(path()));
    EXPECT_FALSE(second.load(path()));
    first.bindNew(u"pw");
    second.bindNew(u"pw");
    first.append(u"a;b;c");
    // By now the file exists. The second store must unlock it with its own password and add to it;
    // treating it as still absent would lose a;b;c.
    second.append(u"d;e;f");
    EXPECT_EQ(linesIn(u"pw"), (TextList{u"a;b;c", u"d;e;f"}));
}

TEST_F(ProfileStoreTest, AFileThatNoLongerUnlocksIsNotOverwritten) {
    write(kEntries, u"pw");
    ProfileStore store;
    bind(store, u"pw");
    // The file changes password after the store was bound, so the store can no longer read what it
    // would have to merge with.
    write({u"theirs;h;PK"}, u"other password");
    const std::string theirs = ReadBytes(path());
    // replace() is tried as well as append(): it needs no old lines for its result, yet it must
    // not wipe out content that the store has never seen.
    for (const auto& change : std::initializer_list<std::function<void()>>{
             [&] { store.append(u"mine;h;PK"); }, [&] { store.replace({u"mine;h;PK"}); }}) {
        try {
            change();
            ADD_FAILURE() << "the changed file was overwritten";
        } catch (const ProfileFileError& e) {
            EXPECT_EQ(e.problem(), ProfileFileProblem::Changed);
            EXPECT_TRUE(Contains(e.message(), path())) << e.what();
        }
        // The bytes are compared, as even a rewrite of the same lines would be wrong here. The
        // store's own list must not keep the failed change either.
        EXPECT_EQ(ReadBytes(path()), theirs);
        EXPECT_EQ(store.lines(), kEntries);
    }
}

// The counterpart of the test before: here the file is the same as when it was loaded, so
// replacing it is allowed, even though the store never unlocked it and the new password does not
// fit the old content.
TEST_F(ProfileStoreTest, ReplaceWritesOnlyWhatItSaw) {
    write({u"old;h;PK"}, u"pw");
    ProfileStore store;
    ASSERT_TRUE(store.load(path()));
    store.bindNew(u"new");
    store.replace(kEntries);
    EXPECT_EQ(linesIn(u"new"), kEntries);
    EXPECT_EQ(store.password(), u"new");
    EXPECT_EQ(store.path(), path());
}

// Lock files as earlier versions left them, which named their owner and were removed after each
// write, and the removal lock beside: whatever they hold, the lock file is used as it is, at once,
// and stays. The kernel's lock on it is all that counts.
TEST_F(ProfileStoreTest, ALockFileOfAnEarlierVersionIsUsedAsItIs) {
    write(kEntries, u"pw");
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"naming this running process", LockContent(::getpid())},
        {"naming an ended process", LockContent(EndedProcess())},
        {"naming a process of another host",
         LockContent(::getpid(), "another-host", "11111111-1111-1111-1111-111111111111",
                     "22222222222222222222222222222222")},
        {"empty", {}},
        {"garbled", "garbage\n"},
    };
    // With no waiting time, a store that took the lock file's content for a held lock would fail
    // in append() at once.
    const ScopedEnvironment noWait = ShortLockWait(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(path("knock.klf.lock"), c.content);
        WriteBytes(path("knock.klf.lock.rmlock"), LockContent(::getpid()));
        struct stat before {};
        ASSERT_EQ(::stat(Utf8(path(u"knock.klf.lock")).c_str(), &before), 0);
        ProfileStore store;
        bind(store, u"pw");
        // The cases share one file, which grows by a line on each pass: three lines after the
        // first case, seven after the fifth. So the expected list is built from the file, not from
        // kEntries.
        const TextList expected = linesIn(u"pw") + TextList{std::u16string(u"after;h;PK")};
        store.append(std::u16string(u"after;h;PK"));
        EXPECT_EQ(linesIn(u"pw"), expected);
        struct stat after {};
        ASSERT_EQ(::stat(Utf8(path(u"knock.klf.lock")).c_str(), &after), 0);
        // The same inode shows that the lock file was not removed and made again. Two writers
        // holding locks on different inodes under one name would not exclude each other.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(ReadBytes(path("knock.klf.lock")), c.content);
        EXPECT_TRUE(FileExists(path(u"knock.klf.lock.rmlock")));
    }
}

TEST_F(ProfileStoreTest, AWriterWaitsForTheLockOfAnother) {
    write(kEntries, u"pw");
    ProfileStore store;
    bind(store, u"pw");
    HeldLock held(path());
    ASSERT_TRUE(held.held());
    // The thread uses the store by reference, so the test leaves the store alone until the join.
    std::thread writer([&store] { store.append(u"waited;h;PK"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(linesIn(u"pw"), kEntries); // still waiting
    // The release has to come before the join: the writer is waiting for this lock, and joining
    // first would leave each waiting for the other.
    held.release();
    writer.join();
    EXPECT_EQ(linesIn(u"pw"), kEntries + TextList{u"waited;h;PK"});
}

// A live writer that keeps the lock past the wait: the write gives up, says so and writes nothing.
TEST_F(ProfileStoreTest, AWriteGivesUpWhileAnotherWriterKeepsTheLock) {
    write(kEntries, u"pw");
    ProfileStore store;
    bind(store, u"pw");
    const std::string before = ReadBytes(path());
    HeldLock held(path());
    ASSERT_TRUE(held.held());
    // Set only after the store is bound and the lock is taken, so the short wait concerns the
    // append alone.
    const ScopedEnvironment wait = ShortLockWait(300);
    const auto started = std::chrono::steady_clock::now();
    try {
        store.append(std::u16string(u"never;h;PK"));
        FAIL() << "the write did not give up";
    } catch (const ProfileFileError& e) {
        EXPECT_EQ(e.problem(), ProfileFileProblem::Busy);
        EXPECT_EQ(e.message(), u"\"" + path() + u"\" is being changed by another program; try again");
    }
    // Only a lower bound is checked: the write must use its whole wait before it gives up, while a
    // slow machine may take longer. steady_clock is not moved by changes to the system time.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
    EXPECT_EQ(ReadBytes(path()), before);
    EXPECT_FALSE(LockIsFree(path())); // still the other writer's
}

TEST_F(ProfileStoreTest, AWriteIntoAMissingFolderSaysSo) {
    ProfileStore store;
    // A missing folder looks like a missing file when loading, so the problem first shows when
    // something is written.
    ASSERT_FALSE(store.load(path(u"gone/knock.klf")));
    store.bindNew(u"pw");
    try {
        store.append(u"home;127.0.0.1;PKT1");
        FAIL() << "the write did not fail";
    } catch (const ProfileFileError& e) {
        EXPECT_EQ(e.problem(), ProfileFileProblem::WriteFailed);
        EXPECT_TRUE(Contains(e.message(), u"its folder \"" + path(u"gone") + u"\" does not exist"))
            << ToStd(e.message());
    }
}

TEST_F(ProfileStoreTest, LinesWithBreaksAreNeverSaved) {
    write(kEntries, u"pw");
    const std::string before = ReadBytes(path());
    // The breaks are LF, CR LF, CR alone and NUL. The last text needs its length of 7 given, since
    // a string built from the bare literal would end at the NUL and hold only "a;b;c".
    for (const std::u16string& bad : {std::u16string(u"h\n;x;y"), std::u16string(u"a\r\nb;;"),
                                      std::u16string(u"a\rb;;"), std::u16string(u"a;b;c\0d", 7)}) {
        TBlowfish cipher;
        try {
            // The bad line comes after good ones, so the save must refuse the list as a whole and
            // not write the part before it.
            SaveProfileFile(cipher, kEntries + TextList{bad}, u"pw", path());
            ADD_FAILURE() << "saved a line holding a break";
        } catch (const ProfileFileError& e) {
            EXPECT_EQ(e.problem(), ProfileFileProblem::BadEntry);
        }
        EXPECT_EQ(ReadBytes(path()), before);
    }
}

TEST_F(ProfileStoreTest, WhatIsNotARegularFileIsRefusedAtOnce) {
    // Opening a FIFO for reading normally blocks until a writer comes, so code that opened it
    // plainly would hang here instead of failing.
    ASSERT_EQ(::mkfifo(Utf8(path(u"fifo.klf")).c_str(), 0600), 0);
    ASSERT_TRUE(MakeFolder(path(u"folder.klf")));
    ASSERT_TRUE(MakeSymLink(path(u"fifo.klf"), path(u"link-to-fifo.klf")));
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = Utf8(path(u"socket.klf"));
    // Strictly smaller, so that at least one zero byte of the cleared address remains after the
    // copied path and ends it.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    // The leading :: is needed because the fixture's own bind() would hide the system call.
    // Binding is what creates the socket's file.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    // The link is reported as the FIFO it leads to, so the kind is that of the target. /dev/zero
    // has no end, so reading it until the end would never finish.
    const struct {
        std::u16string path;
        const char* kind;
    } cases[] = {
        {path(u"fifo.klf"), "it is a FIFO"},     {path(u"link-to-fifo.klf"), "it is a FIFO"},
        {path(u"folder.klf"), "it is a folder"}, {path(u"socket.klf"), "it is a socket"},
        {u"/dev/null", "it is a device"},        {u"/dev/zero", "it is a device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ToStd(c.path));
        // Loading and saving must refuse alike: a save that replaced the name by a rename could
        // otherwise put a regular file in the place of the socket or the link.
        for (bool saving : {false, true}) {
            try {
                if (saving) {
                    TBlowfish cipher;
                    SaveProfileFile(cipher, kEntries, u"pw", c.path);
                } else {
                    ProfileStore store;
                    store.load(c.path);
                }
                ADD_FAILURE() << "not refused";
            } catch (const ProfileFileError& e) {
                EXPECT_EQ(e.problem(), ProfileFileProblem::NotProfileFile);
                EXPECT_TRUE(Contains(e.message(), c.kind)) << e.what();
            }
        }
    }
    ::close(sock);
    EXPECT_TRUE(IsFolder(path(u"folder.klf")));
    EXPECT_TRUE(IsSymLink(path(u"link-to-fifo.klf")));
}

// Both sides of the limit are tried. Too large and not a profile file share one problem value, so
// the message is what tells the first case from the second.
TEST_F(ProfileStoreTest, AFileOverTheLimitIsRefusedBeforeItIsRead) {
    WriteBytes(path(), "");
    ASSERT_EQ(::truncate(Utf8(path()).c_str(), kMaxProfileFileSize + 1),
              0); // sparse: nothing to read in a hurry
    try {
        LoadProfileFile(path());
        ADD_FAILURE() << "not refused";
    } catch (const ProfileFileError& e) {
        EXPECT_EQ(e.problem(), ProfileFileProblem::NotProfileFile);
        EXPECT_TRUE(Contains(e.message(), u"larger than 32 MiB")) << e.what();
    }
    ASSERT_EQ(::truncate(Utf8(path()).c_str(), kMaxProfileFileSize),
              0); // at the limit it is read, and found to be no profile file
    EXPECT_THROW(LoadProfileFile(path()), ProfileFileError);
}

// Nothing is written that reading would refuse: a change that would make the file larger than the
// limit is refused before anything is written, and the file stays as it was.
TEST_F(ProfileStoreTest, AChangeThatWouldPassTheReadLimitIsRefused) {
    write(kEntries, u"pw");
    const std::string before = ReadBytes(path());
    ProfileStore store;
    bind(store, u"pw");
    // The entry alone would fill the file to the byte; with the entries there it is too much.
    const std::u16string huge = u"big;" + std::u16string(kMaxProfileTextLength - 9, u'h') + u";PK";
    // "big;" and ";PK" are 7 characters and the filling is the maximum less 9, which makes the
    // maximum less 2; the CR LF after the line brings it to exactly the maximum. This check makes
    // sure that it is the existing entries that tip the file over.
    ASSERT_EQ(ProfileFileSize(static_cast<std::int64_t>(huge.size()) + 2), kMaxProfileFileSize);
    try {
        store.append(huge);
        ADD_FAILURE() << "not refused";
    } catch (const ProfileFileError& e) {
        EXPECT_EQ(e.problem(), ProfileFileProblem::TooLarge);
        EXPECT_TRUE(e.message().starts_with(u"\"" + path() + u"\" was not changed")) << e.what();
        EXPECT_TRUE(Contains(e.message(), std::u16string(u"at most 33554432 bytes (32 MiB)"))) << e.what();
    }
    // A refusal must leave three things as they were: the file, the store's list and the lock,
    // which would otherwise block the next write.
    EXPECT_EQ(ReadBytes(path()), before);
    EXPECT_EQ(store.lines(), kEntries);
    EXPECT_TRUE(LockIsFree(path()));
    // The store still writes what fits.
    store.append(std::u16string(u"small;h;PK"));
    EXPECT_EQ(linesIn(u"pw"), kEntries + TextList{u"small;h;PK"});
}

// Each change works on the list as the changes before it left it, and the result holds one flag
// per change, in their order.
TEST_F(ProfileStoreTest, ChangesTellWhetherTheyTookEffect) {
    TextList lines{u"a", u"b", u"a"};
    const std::vector<bool> applied = ApplyProfileChanges(
        lines, {ProfileChange::AppendNew(u"a"), ProfileChange::AppendNew(u"c"),
                ProfileChange::AppendNew(u"c"), ProfileChange::Remove(u"a"), ProfileChange::Remove(u"a"),
                ProfileChange::AppendNew(u"a"), ProfileChange::Remove(u"x"), ProfileChange::Append(u"b")});
    // Traced from a, b, a: the first a is a duplicate, c is added, the second c is a duplicate.
    // The two removals take one a each and leave b, c, so a is new again and goes to the end. x is
    // not found, and a plain Append adds b although it is there.
    EXPECT_EQ(applied, (std::vector<bool>{false, true, false, true, true, true, false, true}));
    EXPECT_EQ(lines, (TextList{u"b", u"c", u"a", u"b"}));

    // An edit reaches the first entry of its name, and takes effect only when it changes it.
    TextList entries{u"d;h;PK1", u"e;h;PK2", u"d;h;PK3"};
    const auto to = [](const char16_t* line) {
        return [line](const std::u16string&) { return std::optional<std::u16string>(line); };
    };
    // An edit that returns no value declines: the entry stays and the change counts as without
    // effect.
    const auto none = [](const std::u16string&) { return std::optional<std::u16string>(); };
    const std::vector<bool> edited = ApplyProfileChanges(
        entries, {ProfileChange::EditNamed(u"d", to(u"d;h;PK4")), ProfileChange::EditNamed(u"d", to(u"d;h;PK4")),
                  ProfileChange::EditNamed(u"e", none), ProfileChange::EditNamed(u"x", to(u"x;;")),
                  ProfileChange::AppendNew(u"d;h;PK4"), ProfileChange::EditNamed(u"e", to(u"e;h;PK1")),
                  ProfileChange::AppendNew(u"e;h;PK2")});
    // The second edit of d gives the line it already has, and no entry is named x. d;h;PK4 is no
    // longer new because the first edit made it, while e;h;PK2 is new because the edit just before
    // replaced it.
    EXPECT_EQ(edited, (std::vector<bool>{true, false, false, false, false, true, true}));
    EXPECT_EQ(entries, (TextList{u"d;h;PK4", u"e;h;PK1", u"d;h;PK3", u"e;h;PK2"}));
}

// A save killed after its new file got a name, before the rename, leaves it under a name no user
// would choose: ".<file>.tarrowin-save-" and six letters or digits. The next write of that file
// removes those that are this user's regular files, however young (under the lock no other write
// is under way), and nothing else: the user's own files beside, whatever their names and age, stay.
TEST_F(ProfileStoreTest, AWriteRemovesOnlyItsOwnLeftOverFiles) {
    write(kEntries, u"pw");
    // The files planted here all get the same age, so age cannot be what separates the removed
    // from the kept.
    const auto plant = [this](const std::u16string& name) {
        WriteBytes(path(name), "kept");
        const utimbuf anHourAgo{::time(nullptr) - 3600, ::time(nullptr) - 3600};
        ASSERT_EQ(::utime(Utf8(path(name)).c_str(), &anHourAgo), 0);
    };
    const TextList removed{u".knock.klf.tarrowin-save-aB3dE9", u".knock.klf.tarrowin-save-000000"};
    // After the everyday names come near misses of the pattern: five characters, a hyphen among
    // the six, seven characters, another file's name, and no leading dot.
    const TextList kept{u"knock.klf.backup",
                        u"knock.klf.README",
                        u"knock.klf.2024v1",
                        u"knock.klf.abc123",
                        u"knock.klf.aB3dE9",
                        u".knock.klf.tarrowin-save-aB3dE",
                        u".knock.klf.tarrowin-save-aB3-E9",
                        u".knock.klf.tarrowin-save-aB3dE9x",
                        u".other.klf.tarrowin-save-aB3dE9",
                        u"knock.klf.tarrowin-save-aB3dE9"};
    for (const std::u16string& name : removed + kept)
        plant(name);
    // A symbolic link and a folder of that name, and another user's file (as root), stay too.
    ASSERT_TRUE(MakeSymLink(path(u"knock.klf.backup"), path(u".knock.klf.tarrowin-save-Link00")));
    // The link, the folder and the file below have names that fit the pattern in full, so only
    // their kind or owner can save them.
    ASSERT_TRUE(MakeFolder(path(u".knock.klf.tarrowin-save-Dir000")));
    plant(u".knock.klf.tarrowin-save-Others");
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        ASSERT_EQ(::chown(Utf8(path(u".knock.klf.tarrowin-save-Others")).c_str(), 65534, 65534), 0);
    }
    ProfileStore store;
    bind(store, u"pw");
    store.append(std::u16string(u"after;h;PK"));
    for (const std::u16string& name : removed)
        EXPECT_FALSE(FileExists(path(name))) << ToStd(name);
    for (const std::u16string& name : kept)
        EXPECT_EQ(ReadBytes(path(name)), "kept") << ToStd(name);
    EXPECT_TRUE(IsSymLink(path(u".knock.klf.tarrowin-save-Link00")));
    EXPECT_TRUE(IsFolder(path(u".knock.klf.tarrowin-save-Dir000")));
    // Without root the file could not be given away. It is then the user's own left-over and must
    // be removed, so whether it exists has to equal asRoot.
    EXPECT_EQ(FileExists(path(u".knock.klf.tarrowin-save-Others")), asRoot);
    EXPECT_EQ(linesIn(u"pw"), kEntries + TextList{u"after;h;PK"});
}

TEST_F(ProfileStoreTest, OnlyAnEmptyFileOrAProfileFileIsReplaced) {
    const std::u16string text = u"home;127.0.0.1;PKT1\nwork;h;PK\n";
    // The first text needs its length because of the NULs in it: 20 bytes. Its literal is split
    // after \x7f since the E that follows is a hex digit and would be read as part of the escape.
    const std::string others[] = {
        std::string("\x7f"
                    "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0\x3e\0",
                    20),
        Utf16Bytes(text, false), // UTF-16 without a byte-order mark
        "just some notes\n",
    };
    for (const std::string& bytes : others) {
        WriteBytes(path("other"), bytes);
        // Saving is tried under the file's own name and through a link, as neither may lose the
        // target's content. The link is removed at the end of each pass because a link cannot be
        // made over an existing name.
        ASSERT_TRUE(MakeSymLink(path(u"other"), path(u"link.klf")));
        for (const char* name : {"other", "link.klf"}) {
            TBlowfish cipher;
            EXPECT_THROW(SaveProfileFile(cipher, kEntries, u"pw", path(name)), ProfileFileError);
        }
        EXPECT_EQ(ReadBytes(path("other")), bytes);
        EXPECT_TRUE(IsSymLink(path(u"link.klf")));
        ::unlink(Utf8(path(u"link.klf")).c_str());
    }
    // An empty file has no content to lose, so it may be replaced.
    WriteBytes(path("empty.klf"), {});
    write(kEntries, u"pw", u"empty.klf");
    EXPECT_EQ(linesIn(u"pw", u"empty.klf"), kEntries);
}

// The same fixture, for the cases that need root.
using ProfileStoreRoot = ProfileStoreTest;

TEST_F(ProfileStoreRoot, ReplacingAsRootKeepsOwnerAndGroup) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    write(kEntries, u"pw");
    const std::string name = Utf8(path());
    // A file newly created by root would normally belong to root, so a save that replaces this one
    // has to carry owner and group over.
    ASSERT_EQ(::chown(name.data(), 65534, 65534), 0);
    ProfileStore store;
    bind(store, u"pw");
    store.append(u"more;h;PK");
    struct stat st {};
    ASSERT_EQ(::stat(name.data(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ProfileStoreTest, AUtf16FileWithADanglingOddByteStillUnlocks) {
    write(kEntries, u"pw");
    // Latin1 makes one UTF-16 unit of each byte, which gives the file's text for encoding in
    // either byte order. It is read before the loop because the loop overwrites the file.
    const std::u16string text = Latin1(ReadBytes(path()));
    for (const auto& [mark, bigEndian] :
         {std::pair{std::string("\xFF\xFE"), false}, std::pair{std::string("\xFE\xFF"), true}}) {
        // The extra byte is half a unit. The reader must drop it rather than refuse the file or
        // let it spoil the text before it.
        WriteBytes(path(), mark + Utf16Bytes(text, bigEndian) + "\x41");
        EXPECT_EQ(linesIn(u"pw"), kEntries);
    }
}

// A store's save encrypts only what follows the lines that the file already holds as written; the
// result must be byte for byte what a save of the whole list gives, whatever the file held before.
TEST_F(ProfileStoreTest, EverySaveGivesTheBytesOfAWholeSave) {
    const std::u16string home = kEntries[0], work = kEntries[1];
    // The bytes as they lie in memory, two per unit, since the cipher works on the UTF-16 form of
    // the text.
    const auto utf16 = [](const std::u16string& text) {
        return std::string(reinterpret_cast<const char*>(text.data()), 2 * text.size());
    };
    // Files that unlock to kEntries, in the ways a file may hold them; asWritten: whether the text
    // is the lines as a save writes them, so that a save may keep cipher bytes of the file.
    const struct {
        const char* name;
        std::string text; // what the cipher text encrypts
        bool asWritten;
        bool utf16File = false; // the file in UTF-16 with a byte-order mark
    } starts[] = {
        {"written by a save", utf16(ProfileText(kEntries)), true},
        {"a UTF-16 file", utf16(ProfileText(kEntries)), true, true},
        {"LF line ends", utf16(home + u"\n" + work + u"\n"), false},
        {"no break after the last line", utf16(home + u"\r\n" + work), false},
        {"NULs in place of the last CR LF", utf16(home + u"\r\n" + work + std::u16string(2, u'\0')), false},
        {"an odd cipher byte after the text", utf16(ProfileText(kEntries)) + "A", true},
    };
    // Outside ASCII, and a pair of surrogates: the new text is put together beside kept bytes.
    const std::u16string mine = std::u16string(u"m\u00efne;10.0.0.3;PKT5"),
                         theirs = std::u16string(u"\U0001D11E theirs;10.0.0.4;PKU6");
    for (const auto& start : starts) {
        SCOPED_TRACE(start.name);
        TBlowfish cipher;
        cipher.InitStr(u"pw", THaval::Class());
        std::string cipherBytes(start.text.size(), '\0');
        // In CFB with 8-bit feedback a cipher byte depends on the key, the start value and the
        // bytes before it, not on later ones. That is why an unchanged beginning can keep its
        // cipher bytes. The output is as long as the input.
        cipher.EncryptCFB8bit(reinterpret_cast<const std::uint8_t*>(start.text.data()),
                              reinterpret_cast<std::uint8_t*>(cipherBytes.data()), start.text.size());
        // First line the hash, second line the Base64 of the cipher text. The hash is that of the
        // lines as a save writes them, even for starts whose encrypted text ends its lines
        // differently, and those must decode too.
        const std::string file =
            ToLatin1(HashTextMd5(ProfileText(kEntries))) + "\r\n" + Base64Encode(cipherBytes) + "\r\n";
        WriteBytes(path(), start.utf16File ? "\xFF\xFE" + Utf16Bytes(Latin1(file), false) : file);
        const std::optional<TProfileFileContent> content = LoadProfileFile(path());
        ASSERT_TRUE(content);
        const std::optional<DecodedProfile> decoded = ProfileCodec::Decode(cipher, *content, u"pw");
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->lines, kEntries);
        // Makes sure that each start takes the intended way: with cipher bytes to keep, or
        // without.
        EXPECT_EQ(decoded->kept.has_value(), start.asWritten);

        ProfileStore store, other;
        bind(store, u"pw");
        ASSERT_EQ(store.lines(), kEntries);
        // The whole save uses a fresh cipher and another file, so nothing kept by the store can
        // leak into the bytes it is compared with.
        const auto expectWholeSave = [&](const char* step) {
            SCOPED_TRACE(step);
            TBlowfish fresh;
            EXPECT_EQ(ReadBytes(path()), SaveProfileFile(fresh, store.lines(), u"pw", path(u"whole.klf")));
        };
        store.append(mine);
        expectWholeSave("append");
        store.remove(mine);
        expectWholeSave("remove the last");
        store.append(TextList{mine, theirs});
        expectWholeSave("append two");
        // The text now differs from its very first character, h against w, so no cipher bytes from
        // the beginning can be reused.
        store.remove(home);
        expectWholeSave("remove the first");
        store.remove(theirs);
        store.append(theirs);
        expectWholeSave("the last line again");
        store.replace(TextList{work, theirs, mine});
        expectWholeSave("replace");
        // The other store is bound only now, so that it starts from the current file. Its write
        // makes what the first store remembers out of date before the last append.
        bind(other, u"pw");
        other.append(home);
        store.append(mine);
        expectWholeSave("merged with a write elsewhere");
        // home comes before the last mine because it was written first, and mine stands twice
        // because append() does not look for duplicates.
        EXPECT_EQ(store.lines(), (TextList{work, theirs, mine, home, mine}));
    }
}

} // namespace
