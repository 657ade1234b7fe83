/*
 * Exercises writing, reading and unlocking profile files on a real file system. The fixture's
 * save() writes an entry list under a password into a temporary folder and returns the raw bytes,
 * so a test can check the layout or damage the bytes and write them back. LoadProfileFile then
 * splits a file into check value and cipher text without a password, and UnlockedLines yields the
 * entries when the password fits. Some tests change state of the whole process, the file size
 * limit and the umask, and have to put it back for the tests after them.
 */
#include "profiles/ProfileFile.h"

#include "common/Exception.h"
#include "common/Path.h"
#include "profiles/ProfileList.h"
#include "profiles/crypto/BlowfishCipher.h"
#include "support/ProfileFiles.h"
#include "support/TempDir.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarrowin;
using namespace tarrowin::test;

namespace {

// The MD5 of a text of no characters, which is the check value an empty list gets.
const std::u16string kEmptyMd5 = std::u16string(u"d41d8cd98f00b204e9800998ecf8427e");

// GoogleTest builds a new fixture object for each test, so the folder starts empty and no profile
// file carries over from one test to the next.
class ProfileFileTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works with paths in a
    // folder that could not be made.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    std::u16string path(const std::u16string& name = std::u16string(u"knock.klf")) const {
        return dir_.filePath(name);
    }
    // Writes over a file of the same name from an earlier call, and returns what is on disk
    // afterwards, not what was meant to be written.
    std::string save(const TextList& lines, const std::u16string& password,
                     const std::u16string& name = std::u16string(u"knock.klf")) {
        MakeProfileFile(path(name), lines, password);
        return ReadBytes(path(name));
    }

    TempDir dir_;
};

// A text of exactly n characters as one entry line plus its CR LF.
TextList OneEntryOfText(std::ptrdiff_t n) {
    // The CR LF counts towards n, so the line itself has n - 2 characters: n = 4 gives "ho", and n
    // = 34 gives the 23 characters of head and nine "x". n must be at least 2, because a smaller
    // one turns negative and wraps in the cast; n = 2 gives one empty line.
    const std::u16string head = std::u16string(u"home;127.0.0.1;PKT1T2T3");
    std::u16string line = head.substr(0, static_cast<std::size_t>(n - 2));
    while (static_cast<std::ptrdiff_t>(line.size()) < n - 2)
        line += u'x';
    return {line};
}

TEST(HashTextMd5, MatchesTheRfc1321Suite) {
    std::ifstream data(TARROWIN_TEST_DATA_DIR "/md5_rfc1321.txt");
    ASSERT_TRUE(data.is_open());
    int vectors = 0;
    for (std::string raw; std::getline(data, raw);) {
        const std::u16string line(Trimmed(Latin1(raw)));
        if (line.empty() || line.starts_with(u'#'))
            continue;
        // A line of the data file is the digest followed by the message in quotes. A quote at
        // position 0 would mean that the digest is missing.
        const std::size_t open = line.find(u'"');
        ASSERT_TRUE(open != line.npos && open > 0) << ToStd(line);
        const std::u16string digest(Trimmed(line.substr(0, open)));
        // The last quote on the line closes the message, so a quote inside it would be kept. For
        // the empty message the two quotes are neighbours, at 33 and 34 say, and the length is 34
        // - 33 - 1 = 0.
        const std::u16string message = line.substr(open + 1, line.rfind(u'"') - open - 1);
        EXPECT_EQ(HashTextMd5(message), digest) << ToStd(message);
        ++vectors;
    }
    // Without this count a data file with nothing but comments would pass.
    EXPECT_GT(vectors, 0);
}

TEST(HashTextMd5, MapsEveryNonAsciiUnitToAQuestionMark) {
    struct Case {
        std::u16string text;
        std::u16string sameAs;
    };
    // The border lies between 0x7f, which is hashed as it is, and 0x80, the first unit that
    // becomes "?". The replacement works on UTF-16 units, not on characters, so the number of
    // question marks follows the number of units.
    const Case cases[] = {
        {std::u16string(u"\u00e9"), std::u16string(u"?")},
        {std::u16string(u"\u0080"), std::u16string(u"?")},
        {std::u16string(u"\u007f"), std::u16string(1, char16_t(0x7f))},
        {std::u16string(u"caf\u00e9;h\u00f6st;PK"), std::u16string(u"caf?;h?st;PK")},
        {std::u16string(u"\U0001F600"), std::u16string(u"??")}, // a surrogate pair is two units
        {std::u16string(u"\u4e2d\u6587"), std::u16string(u"??")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HashTextMd5(c.text), HashTextMd5(c.sameAs)) << ToStd(c.sameAs);
        EXPECT_EQ(HashTextMd5(c.text).size(), 32u);
    }
}

TEST_F(ProfileFileTest, EmptyListSavesAs36BytesAndLoadsAsAbsent) {
    const std::string bytes = save({}, std::u16string(u"secret"));
    // An empty list has no cipher text: 32 digits, a line break, nothing, and a line break.
    // Loading reports such a file like a missing one, whatever password it was saved under.
    EXPECT_EQ(bytes, ToLatin1(kEmptyMd5) + "\r\n\r\n");
    EXPECT_FALSE(LoadProfileFile(path()).has_value());
}

TEST_F(ProfileFileTest, OneShortEntryIsWrittenAndReadBack) {
    // 34 characters of text make a file of exactly 128 characters.
    const TextList lines = OneEntryOfText(34);
    ASSERT_EQ(ProfileText(lines).size(), 34);
    const std::string bytes = save(lines, std::u16string(u"pw"));
    // 34 characters are 68 bytes, which take 23 Base64 groups or 92 characters; the check value
    // and the two line breaks add 36.
    EXPECT_EQ(bytes.size(), 128);
    EXPECT_EQ(UnlockedLines(path(), std::u16string(u"pw")), lines);
}

TEST_F(ProfileFileTest, OnlyAFileWithoutEntriesCountsAsAbsentAndOnlyProfileFilesAreRead) {
    // How LoadProfileFile answers: an empty optional, a filled one, or a ProfileFileError.
    enum Reads { Absent, Present, NotAProfile };
    struct Case {
        std::string bytes;
        Reads reads;
    };
    const std::string md5 = ToLatin1(kEmptyMd5);
    // Length alone does not decide: six characters of line breaks are refused, while nothing at
    // all counts as absent. The literals with \x7f are split because the E of "ELF" is a hex digit
    // and would be read as part of the escape. The explicit length of 10 keeps the zero bytes at
    // the end of the last binary sample.
    const Case cases[] = {
        {"", Absent},
        {md5, Absent},
        {md5 + "\r\n", Absent},
        {md5 + "\r\n\r\n", Absent},          // the empty list's own file: 36 characters
        {md5 + "\n\n", Absent},              // the same with LF only reads as 36 characters
        {md5 + "\r\nA", Present},            // 37 characters
        {md5 + "\r\n\r\n\r\n", Present},     // 38 characters
        {md5 + "\r\nAAAA\r\n", Present},     // the shortest file a one-entry list gives
        {std::string(35, 'a'), NotAProfile}, // one long line: no check value
        {std::string(34, 'a') + "\r\n", NotAProfile},
        {ToUpper(md5) + "\r\nAAAA\r\n", NotAProfile},
        {md5 + "\r\nAA AA\r\n", NotAProfile}, // a blank is no Base64
        {md5 + "\r\n\x7f"
               "ELF\r\n",
         NotAProfile},
        {std::string("\x7f"
                     "ELF\x02\x01\x01\0\0\0",
                     10),
         NotAProfile},
        {"\r\n\r\n\r\n", NotAProfile},
    };
    for (const Case& c : cases) {
        WriteBytes(path(), c.bytes);
        try {
            EXPECT_EQ(LoadProfileFile(path()).has_value(), c.reads == Present) << ToStd(c.bytes);
            // A NotAProfile case wrongly read as absent would pass the check above, since both
            // sides are false there. This line makes any return without an exception fail for it.
            EXPECT_NE(c.reads, NotAProfile) << ToStd(c.bytes);
        } catch (const ProfileFileError& e) {
            EXPECT_EQ(c.reads, NotAProfile) << ToStd(c.bytes);
            EXPECT_EQ(e.problem(), ProfileFileProblem::NotProfileFile);
            EXPECT_TRUE(Contains(e.message(), "is not a profile file")) << e.what();
        }
    }
}

TEST_F(ProfileFileTest, LoadSplitsCheckValueAndCipherText) {
    // The check value is made up and does not belong to the cipher text. Loading takes it all the
    // same, because the comparison needs the password and comes with unlocking.
    WriteBytes(path(), "0123456789abcdef0123456789abcdef\r\nQUJD\r\nREVG\nGHIJ");
    const auto content = LoadProfileFile(path());
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(content->CheckValue, std::u16string(u"0123456789abcdef0123456789abcdef"));
    // The lines are joined again with CR LF, whichever break they had, and the last one gets a
    // break it did not have in the file.
    EXPECT_EQ(content->CipherText, "QUJD\r\nREVG\r\nGHIJ\r\n");
}

TEST_F(ProfileFileTest, NoFileIsAbsentAndAFolderIsAnError) {
    EXPECT_FALSE(LoadProfileFile(path(std::u16string(u"missing.klf"))).has_value());
    // Nothing at the path is the ordinary first start, but a folder there must not pass for it.
    ASSERT_TRUE(MakeFolder(path(u"folder.klf")));
    EXPECT_THROW(LoadProfileFile(path(std::u16string(u"folder.klf"))), Exception);
}

TEST_F(ProfileFileTest, FileLayoutIsTwoAsciiLines) {
    // 2, 3 and 4 characters are 4, 6 and 8 bytes, so the Base64 ends in two, no and one "=" in
    // turn.
    for (std::ptrdiff_t n : {2, 3, 4, 5, 35, 36, 37, 200}) {
        const TextList lines = OneEntryOfText(n);
        const std::string bytes = save(lines, std::u16string(u"pw"));
        // Two bytes per character, in Base64 groups of three bytes rounded up. n = 5 is 10 bytes
        // and (10 + 2) / 3 = 4 groups, 16 characters. The cipher text is therefore as long as the
        // plain text: filled up to Blowfish's blocks of 8 bytes it would be 16 bytes and 24
        // characters.
        const std::ptrdiff_t cipherLength = 4 * ((2 * n + 2) / 3);
        ASSERT_EQ(bytes.size(), 36 + cipherLength) << n;
        EXPECT_EQ(bytes.substr(0, 32), ToLatin1(HashTextMd5(ProfileText(lines))));
        EXPECT_EQ(bytes.substr(32, 2), "\r\n");
        EXPECT_EQ(Right(bytes, 2), "\r\n");
        const std::string cipherLine = bytes.substr(34, cipherLength);
        // A line break is not in this alphabet either, so the 536 characters for n = 200 have to
        // stay on one line.
        for (char c : cipherLine)
            EXPECT_TRUE(Contains(
                std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="), c));
    }
}

TEST_F(ProfileFileTest, SameListAndPasswordGiveIdenticalFiles) {
    const TextList lines{std::u16string(u"home;127.0.0.1;PKT1T2T3"),
                         std::u16string(u"work;10.0.0.1;PKU7D100T9")};
    const std::string first = save(lines, std::u16string(u"pw"), std::u16string(u"a.klf"));
    const std::string second = save(lines, std::u16string(u"pw"), std::u16string(u"b.klf"));
    // This save replaces the a.klf of the first one, so an existing file must not influence the
    // new bytes.
    const std::string again = save(lines, std::u16string(u"pw"), std::u16string(u"a.klf"));
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, save(lines, std::u16string(u"pw2"), std::u16string(u"c.klf")));
}

TEST_F(ProfileFileTest, NonAsciiEntriesAndPasswordsRoundTrip) {
    const TextList lines{
        std::u16string(u"caf\u00e9;h\u00f6st.example;PKT1"),
        std::u16string(u"\u4e2d\u6587;\u0434\u043e\u043c;PKU2"),
        std::u16string(u"\U0001F600;;"),
        std::u16string(u"plain;127.0.0.1;PKT37215T37216T37217"),
    };
    const std::u16string passwords[] = {
        std::u16string(u"ascii"),
        std::u16string(u"p\u00e4ssw\u00f6rd"),
        std::u16string(u"\u5bc6\u7801"),
        std::u16string(u"\U0001F511 key"),
    };
    for (const std::u16string& password : passwords) {
        save(lines, password);
        EXPECT_EQ(UnlockedLines(path(), password), lines) << ToStd(password);
        // A wrong password gives an empty optional, not garbled lines and not an exception.
        EXPECT_FALSE(UnlockedLines(path(), password + u'x').has_value());
    }
}

TEST_F(ProfileFileTest, ListsDifferingOnlyOutsideAsciiShareTheCheckValue) {
    const std::string a =
        save({std::u16string(u"\u00e9;h;PKT1")}, std::u16string(u"pw"), std::u16string(u"a.klf"));
    const std::string b =
        save({std::u16string(u"\u4e2d;h;PKT1")}, std::u16string(u"pw"), std::u16string(u"b.klf"));
    // Both texts are hashed as "?;h;PKT1" with its line break, so the check values agree. The
    // encryption works on the real characters, and the second lines differ.
    EXPECT_EQ(a.substr(0, 32), b.substr(0, 32));
    EXPECT_NE(a.substr(34), b.substr(34));
}

TEST_F(ProfileFileTest, EmptyPasswordIsOrdinary) {
    const TextList lines{std::u16string(u"home;127.0.0.1;PKT1T2T3")};
    save(lines, std::u16string());
    EXPECT_EQ(UnlockedLines(path(), std::u16string()), lines);
    // An empty password is a password like others: a blank does not stand in for it, nor does it
    // open a file saved under "pw".
    EXPECT_FALSE(UnlockedLines(path(), std::u16string(u" ")).has_value());
    save(lines, std::u16string(u"pw"));
    EXPECT_FALSE(UnlockedLines(path(), std::u16string()).has_value());
}

TEST_F(ProfileFileTest, ChangedCheckValueNeverMatches) {
    const TextList lines{std::u16string(u"home;127.0.0.1;PKT1T2T3")};
    const std::string bytes = save(lines, std::u16string(u"pw"));
    const std::string check = bytes.substr(0, 32);
    ASSERT_NE(check, ToUpper(check)); // an MD5 in hex nearly always has letters; this one does
    // Another check value of the right shape fails the password check; one of another shape
    // (upper case, a blank) is not a profile file at all.
    std::string other = bytes;
    // Picks a digit that is sure to differ and is still lower-case hex, so the file keeps its
    // shape and gets as far as the password check.
    other[0] = other[0] == 'a' ? 'b' : 'a';
    WriteBytes(path(), other);
    EXPECT_FALSE(UnlockedLines(path(), std::u16string(u"pw")).has_value());
    const std::string variants[] = {
        ToUpper(check) + bytes.substr(32),
        check + " " + bytes.substr(32),
        " " + check + bytes.substr(32),
    };
    for (const std::string& variant : variants) {
        WriteBytes(path(), variant);
        EXPECT_THROW(UnlockedLines(path(), std::u16string(u"pw")), ProfileFileError)
            << ToStd(variant.substr(0, 34));
    }
}

TEST_F(ProfileFileTest, OtherLineEndsAndByteOrderMarksReadLikeTheOwnFile) {
    const TextList lines{std::u16string(u"caf\u00e9;127.0.0.1;PKT1T2T3"), std::u16string(u"b;h;PKU9")};
    const std::string own = save(lines, std::u16string(u"pw"));
    const auto expected = LoadProfileFile(path());
    ASSERT_TRUE(expected.has_value());

    std::string lfOnly = own;
    lfOnly = Replaced(lfOnly, "\r\n", "\n");
    std::string crOnly = own;
    crOnly = Replaced(crOnly, "\r\n", "\r");
    // The file is plain ASCII, so reading it as Latin-1 gives its exact text for the two UTF-16
    // variants. The flag has to fit the mark: FF FE goes with low byte first, FE FF with high byte
    // first.
    const std::u16string text = Latin1(own);
    const std::string variants[] = {
        lfOnly,
        crOnly,
        own.substr(0, own.size() - 2), // no break after the last line
        "\xEF\xBB\xBF" + own,
        "\xEF\xBB\xBF" + lfOnly,
        "\xFF\xFE" + Utf16Bytes(text, false),
        "\xFE\xFF" + Utf16Bytes(text, true),
    };
    for (const std::string& variant : variants) {
        WriteBytes(path(), variant);
        const auto content = LoadProfileFile(path());
        ASSERT_TRUE(content.has_value()) << variant.substr(0, 8);
        EXPECT_EQ(content->CheckValue, expected->CheckValue);
        // Loading brings every variant to the same cipher text, CR LF included, so the code behind
        // it needs to know one form only.
        EXPECT_EQ(content->CipherText, expected->CipherText);
        EXPECT_EQ(UnlockedLines(path(), std::u16string(u"pw")), lines);
    }
}

TEST_F(ProfileFileTest, UnlockAndSaveWithoutChangesReproducesTheFile) {
    const TextList lines{std::u16string(u"home;127.0.0.1;PKT1T2T3"), std::u16string(u"\u00e9;;"),
                         std::u16string(u"x;y;z")};
    const std::string original = save(lines, std::u16string(u"pw"));
    const auto unlocked = UnlockedLines(path(), std::u16string(u"pw"));
    ASSERT_TRUE(unlocked.has_value());
    EXPECT_EQ(save(*unlocked, std::u16string(u"pw")), original);
}

TEST_F(ProfileFileTest, FailedWriteLeavesThePreviousFileWhole) {
    const std::string previous = save({std::u16string(u"old;127.0.0.1;PKT1")}, std::u16string(u"pw"));
    TextList bigger;
    for (int i = 0; i < 50; ++i)
        bigger.push_back(u"entry" + Number(i) + u";127.0.0.1;PKT1T2T3");

    // The kernel refuses to grow any file past 64 bytes for this process while the limit holds.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // A write past the limit raises SIGXFSZ, which ends the process by default. It has to be
    // ignored before the limit is set, so that the write returns an error instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit goes down. Without privileges a lowered hard limit could not be raised
    // again afterwards.
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool failed = false;
    std::u16string message;
    try {
        TBlowfish cipher;
        SaveProfileFile(cipher, bigger, std::u16string(u"pw"), path());
    } catch (const Exception& e) {
        failed = true;
        message = e.message();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // The handler comes back after the limit, so no write can meet the signal in between. Both are
    // restored before the checks below, since a test report written to a file would run into the
    // limit too.
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(failed);
    EXPECT_TRUE(Contains(message, path())) << ToStd(message);
    EXPECT_EQ(ReadBytes(path()), previous);
    // The half-written new content must not stay behind under another name.
    EXPECT_EQ(FolderEntries(dir_.path(), true), std::vector<std::string>{"knock.klf"});
}

TEST_F(ProfileFileTest, UnwritableTargetsAreReported) {
    ASSERT_TRUE(MakeFolder(path(u"folder.klf")));
    const std::u16string targets[] = {
        path(std::u16string(u"missing/knock.klf")),
        path(std::u16string(u"folder.klf")),
    };
    for (const std::u16string& target : targets) {
        TBlowfish cipher;
        try {
            SaveProfileFile(cipher, {std::u16string(u"a;b;c")}, std::u16string(u"pw"), target);
            ADD_FAILURE() << "no error for " << ToStd(target);
        } catch (const Exception& e) {
            EXPECT_TRUE(Contains(e.message(), target)) << e.what();
        }
    }
    // Saving does not create a missing parent folder.
    EXPECT_FALSE(FileExists(path(u"missing")));
    EXPECT_TRUE(IsFolder(path(u"folder.klf")));
    EXPECT_TRUE(FolderEntries(path(u"folder.klf")).empty());
}

TEST_F(ProfileFileTest, NewFileIsOwnerOnlyWhateverTheUmask) {
    for (mode_t mask : {mode_t(0), mode_t(022), mode_t(077)}) {
        const mode_t old = ::umask(mask);
        // A name of its own for each mask, because a file that already exists would keep its
        // permissions and hide the effect of the mask.
        const std::u16string name = u"new" + Number(mask) + u".klf";
        save({std::u16string(u"a;b;c")}, std::u16string(u"pw"), name);
        ::umask(old);
        // 0600 is expected even under umask 0, where a file created with the usual 0666 would be
        // readable and writable for everyone.
        EXPECT_EQ(PermissionBits(path(name)), mode_t(0600)) << "umask " << mask;
    }
}

TEST_F(ProfileFileTest, ReplacedFileKeepsItsPermissions) {
    for (mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0644)}) {
        save({std::u16string(u"a;b;c")}, std::u16string(u"pw"));
        ASSERT_EQ(::chmod(Utf8(path()).c_str(), mode), 0);
        save({std::u16string(u"a;b;c"), std::u16string(u"d;e;f")}, std::u16string(u"pw"));
        // The mode comes from the file being replaced, not from the 0600 that a new file gets.
        EXPECT_EQ(PermissionBits(path()), mode);
    }
}

// A write through symbolic links (a chain of them, relative and absolute, into another folder)
// replaces the file they end at, which keeps its permissions; the links stay links. A dangling
// link makes its target.
TEST_F(ProfileFileTest, AWriteThroughSymbolicLinksReplacesTheirTarget) {
    ASSERT_TRUE(MakeFolder(path(u"real")));
    save({std::u16string(u"a;b;c")}, std::u16string(u"pw"), std::u16string(u"real/knock.klf"));
    ASSERT_EQ(::chmod(Utf8(path(u"real/knock.klf")).c_str(), 0640), 0);
    // The link text is relative to the folder the link lies in, not to the working directory of
    // the test. absolute.klf then points to this link, which makes a chain of two.
    ASSERT_EQ(::symlink("real/knock.klf", Utf8(path(u"relative.klf")).c_str()), 0);
    ASSERT_TRUE(MakeSymLink(path(u"relative.klf"), path(u"absolute.klf")));
    const TextList lines{std::u16string(u"a;b;c"), std::u16string(u"d;e;f")};
    save(lines, std::u16string(u"pw"), std::u16string(u"absolute.klf"));
    for (const char* link : {"relative.klf", "absolute.klf"})
        EXPECT_TRUE(IsSymLink(path(Latin1(link)))) << link;
    EXPECT_EQ(UnlockedLines(path(std::u16string(u"real/knock.klf")), std::u16string(u"pw")), lines);
    EXPECT_EQ(PermissionBits(path(std::u16string(u"real/knock.klf"))), mode_t(0640));
    // The new content must not have been put in place of a link, nor anything left beside the
    // links.
    EXPECT_EQ(FolderEntries(dir_.path()), (std::vector<std::string>{"absolute.klf", "real", "relative.klf"}));

    ASSERT_TRUE(MakeSymLink(path(u"real/new.klf"), path(u"dangling.klf")));
    save(lines, std::u16string(u"pw"), std::u16string(u"dangling.klf"));
    EXPECT_TRUE(IsSymLink(path(u"dangling.klf")));
    EXPECT_EQ(UnlockedLines(path(std::u16string(u"real/new.klf")), std::u16string(u"pw")), lines);
    // The file behind a dangling link is a new file, so it gets the owner-only mode.
    EXPECT_EQ(PermissionBits(path(std::u16string(u"real/new.klf"))), mode_t(0600));
}

} // namespace
