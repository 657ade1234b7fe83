#include "profiles/ProfileFile.h"
#include "common/QtText.h"

#include "common/Exception.h"
#include "profiles/ProfileList.h"
#include "profiles/crypto/BlowfishCipher.h"
#include "support/ProfileFiles.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarrowin;
using namespace tarrowin::test;

namespace {

const QString kEmptyMd5 = QStringLiteral("d41d8cd98f00b204e9800998ecf8427e");

class ProfileFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString path(const QString& name = QStringLiteral("knock.klf")) const { return dir_.filePath(name); }
    QByteArray save(const QStringList& lines, const QString& password,
                    const QString& name = QStringLiteral("knock.klf")) {
        MakeProfileFile(path(name), lines, password);
        return ReadBytes(path(name));
    }

    QTemporaryDir dir_;
};

// A text of exactly n characters as one entry line plus its CR LF.
QStringList OneEntryOfText(qsizetype n) {
    const QString head = QStringLiteral("home;127.0.0.1;PKT1T2T3");
    QString line = head.left(n - 2);
    while (line.size() < n - 2)
        line += QLatin1Char('x');
    return {line};
}

TEST(HashTextMd5, MatchesTheRfc1321Suite) {
    QFile data(QStringLiteral(TARROWIN_TEST_DATA_DIR "/md5_rfc1321.txt"));
    ASSERT_TRUE(data.open(QIODevice::ReadOnly | QIODevice::Text));
    int vectors = 0;
    while (!data.atEnd()) {
        const QString line = QString::fromLatin1(data.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype open = line.indexOf(QLatin1Char('"'));
        ASSERT_GT(open, 0) << line.toStdString();
        const QString digest = line.left(open).trimmed();
        const QString message = line.mid(open + 1, line.lastIndexOf(QLatin1Char('"')) - open - 1);
        EXPECT_EQ(HashTextMd5(message), digest) << message.toStdString();
        ++vectors;
    }
    EXPECT_GT(vectors, 0);
}

TEST(HashTextMd5, MapsEveryNonAsciiUnitToAQuestionMark) {
    struct Case {
        QString text;
        QString sameAs;
    };
    const Case cases[] = {
        {QString::fromUtf16(u"\u00e9"), QStringLiteral("?")},
        {QString::fromUtf16(u"\u0080"), QStringLiteral("?")},
        {QString::fromUtf16(u"\u007f"), QString(QChar(0x7f))},
        {QString::fromUtf16(u"caf\u00e9;h\u00f6st;PK"), QStringLiteral("caf?;h?st;PK")},
        {QString::fromUtf16(u"\U0001F600"), QStringLiteral("??")}, // a surrogate pair is two units
        {QString::fromUtf16(u"\u4e2d\u6587"), QStringLiteral("??")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HashTextMd5(c.text), HashTextMd5(c.sameAs)) << c.sameAs.toStdString();
        EXPECT_EQ(HashTextMd5(c.text).size(), 32);
    }
}

TEST_F(ProfileFileTest, EmptyListSavesAs36BytesAndLoadsAsAbsent) {
    const QByteArray bytes = save({}, QStringLiteral("secret"));
    EXPECT_EQ(bytes, kEmptyMd5.toLatin1() + "\r\n\r\n");
    EXPECT_FALSE(LoadProfileFile(path()).has_value());
}

TEST_F(ProfileFileTest, OneShortEntryIsWrittenAndReadBack) {
    // 34 characters of text make a file of exactly 128 characters.
    const QStringList lines = OneEntryOfText(34);
    ASSERT_EQ(ProfileText(lines).size(), 34);
    const QByteArray bytes = save(lines, QStringLiteral("pw"));
    EXPECT_EQ(bytes.size(), 128);
    EXPECT_EQ(UnlockedLines(path(), QStringLiteral("pw")), lines);
}

TEST_F(ProfileFileTest, OnlyAFileWithoutEntriesCountsAsAbsentAndOnlyProfileFilesAreRead) {
    enum Reads { Absent, Present, NotAProfile };
    struct Case {
        QByteArray bytes;
        Reads reads;
    };
    const QByteArray md5 = kEmptyMd5.toLatin1();
    const Case cases[] = {
        {"", Absent},
        {md5, Absent},
        {md5 + "\r\n", Absent},
        {md5 + "\r\n\r\n", Absent},         // the empty list's own file: 36 characters
        {md5 + "\n\n", Absent},             // the same with LF only reads as 36 characters
        {md5 + "\r\nA", Present},           // 37 characters
        {md5 + "\r\n\r\n\r\n", Present},    // 38 characters
        {md5 + "\r\nAAAA\r\n", Present},    // the shortest file a one-entry list gives
        {QByteArray(35, 'a'), NotAProfile}, // one long line: no check value
        {QByteArray(34, 'a') + "\r\n", NotAProfile},
        {md5.toUpper() + "\r\nAAAA\r\n", NotAProfile},
        {md5 + "\r\nAA AA\r\n", NotAProfile}, // a blank is no Base64
        {md5 + "\r\n\x7f"
               "ELF\r\n",
         NotAProfile},
        {QByteArray("\x7f"
                    "ELF\x02\x01\x01\0\0\0",
                    10),
         NotAProfile},
        {"\r\n\r\n\r\n", NotAProfile},
    };
    for (const Case& c : cases) {
        WriteBytes(path(), c.bytes);
        try {
            EXPECT_EQ(LoadProfileFile(path()).has_value(), c.reads == Present) << c.bytes.toStdString();
            EXPECT_NE(c.reads, NotAProfile) << c.bytes.toStdString();
        } catch (const ProfileFileError& e) {
            EXPECT_EQ(c.reads, NotAProfile) << c.bytes.toStdString();
            EXPECT_EQ(e.problem(), ProfileFileProblem::NotProfileFile);
            EXPECT_TRUE(QtText(e.message()).contains("is not a profile file")) << e.what();
        }
    }
}

TEST_F(ProfileFileTest, LoadSplitsCheckValueAndCipherText) {
    WriteBytes(path(), "0123456789abcdef0123456789abcdef\r\nQUJD\r\nREVG\nGHIJ");
    const auto content = LoadProfileFile(path());
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(content->CheckValue, QStringLiteral("0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(content->CipherText, QStringLiteral("QUJD\r\nREVG\r\nGHIJ\r\n"));
}

TEST_F(ProfileFileTest, NoFileIsAbsentAndAFolderIsAnError) {
    EXPECT_FALSE(LoadProfileFile(path(QStringLiteral("missing.klf"))).has_value());
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("folder.klf")));
    EXPECT_THROW(LoadProfileFile(path(QStringLiteral("folder.klf"))), Exception);
}

TEST_F(ProfileFileTest, FileLayoutIsTwoAsciiLines) {
    for (qsizetype n : {2, 3, 4, 5, 35, 36, 37, 200}) {
        const QStringList lines = OneEntryOfText(n);
        const QByteArray bytes = save(lines, QStringLiteral("pw"));
        const qsizetype cipherLength = 4 * ((2 * n + 2) / 3);
        ASSERT_EQ(bytes.size(), 36 + cipherLength) << n;
        EXPECT_EQ(bytes.left(32), HashTextMd5(ProfileText(lines)).toLatin1());
        EXPECT_EQ(bytes.mid(32, 2), "\r\n");
        EXPECT_EQ(bytes.right(2), "\r\n");
        const QByteArray cipherLine = bytes.mid(34, cipherLength);
        for (char c : cipherLine)
            EXPECT_TRUE(QByteArrayView("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=")
                            .contains(c));
    }
}

TEST_F(ProfileFileTest, SameListAndPasswordGiveIdenticalFiles) {
    const QStringList lines{QStringLiteral("home;127.0.0.1;PKT1T2T3"),
                            QStringLiteral("work;10.0.0.1;PKU7D100T9")};
    const QByteArray first = save(lines, QStringLiteral("pw"), QStringLiteral("a.klf"));
    const QByteArray second = save(lines, QStringLiteral("pw"), QStringLiteral("b.klf"));
    const QByteArray again = save(lines, QStringLiteral("pw"), QStringLiteral("a.klf"));
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, save(lines, QStringLiteral("pw2"), QStringLiteral("c.klf")));
}

TEST_F(ProfileFileTest, NonAsciiEntriesAndPasswordsRoundTrip) {
    const QStringList lines{
        QString::fromUtf16(u"caf\u00e9;h\u00f6st.example;PKT1"),
        QString::fromUtf16(u"\u4e2d\u6587;\u0434\u043e\u043c;PKU2"),
        QString::fromUtf16(u"\U0001F600;;"),
        QStringLiteral("plain;127.0.0.1;PKT37215T37216T37217"),
    };
    const QString passwords[] = {
        QStringLiteral("ascii"),
        QString::fromUtf16(u"p\u00e4ssw\u00f6rd"),
        QString::fromUtf16(u"\u5bc6\u7801"),
        QString::fromUtf16(u"\U0001F511 key"),
    };
    for (const QString& password : passwords) {
        save(lines, password);
        EXPECT_EQ(UnlockedLines(path(), password), lines) << password.toStdString();
        EXPECT_FALSE(UnlockedLines(path(), password + QLatin1Char('x')).has_value());
    }
}

TEST_F(ProfileFileTest, ListsDifferingOnlyOutsideAsciiShareTheCheckValue) {
    const QByteArray a =
        save({QString::fromUtf16(u"\u00e9;h;PKT1")}, QStringLiteral("pw"), QStringLiteral("a.klf"));
    const QByteArray b =
        save({QString::fromUtf16(u"\u4e2d;h;PKT1")}, QStringLiteral("pw"), QStringLiteral("b.klf"));
    EXPECT_EQ(a.left(32), b.left(32));
    EXPECT_NE(a.mid(34), b.mid(34));
}

TEST_F(ProfileFileTest, EmptyPasswordIsOrdinary) {
    const QStringList lines{QStringLiteral("home;127.0.0.1;PKT1T2T3")};
    save(lines, QString());
    EXPECT_EQ(UnlockedLines(path(), QString()), lines);
    EXPECT_FALSE(UnlockedLines(path(), QStringLiteral(" ")).has_value());
    save(lines, QStringLiteral("pw"));
    EXPECT_FALSE(UnlockedLines(path(), QString()).has_value());
}

TEST_F(ProfileFileTest, ChangedCheckValueNeverMatches) {
    const QStringList lines{QStringLiteral("home;127.0.0.1;PKT1T2T3")};
    const QByteArray bytes = save(lines, QStringLiteral("pw"));
    const QByteArray check = bytes.left(32);
    ASSERT_NE(check, check.toUpper()); // an MD5 in hex nearly always has letters; this one does
    // Another check value of the right shape fails the password check; one of another shape
    // (upper case, a blank) is not a profile file at all.
    QByteArray other = bytes;
    other[0] = other[0] == 'a' ? 'b' : 'a';
    WriteBytes(path(), other);
    EXPECT_FALSE(UnlockedLines(path(), QStringLiteral("pw")).has_value());
    const QByteArray variants[] = {
        check.toUpper() + bytes.mid(32),
        check + " " + bytes.mid(32),
        " " + check + bytes.mid(32),
    };
    for (const QByteArray& variant : variants) {
        WriteBytes(path(), variant);
        EXPECT_THROW(UnlockedLines(path(), QStringLiteral("pw")), ProfileFileError)
            << variant.left(34).toStdString();
    }
}

TEST_F(ProfileFileTest, OtherLineEndsAndByteOrderMarksReadLikeTheOwnFile) {
    const QStringList lines{QString::fromUtf16(u"caf\u00e9;127.0.0.1;PKT1T2T3"), QStringLiteral("b;h;PKU9")};
    const QByteArray own = save(lines, QStringLiteral("pw"));
    const auto expected = LoadProfileFile(path());
    ASSERT_TRUE(expected.has_value());

    QByteArray lfOnly = own;
    lfOnly.replace("\r\n", "\n");
    QByteArray crOnly = own;
    crOnly.replace("\r\n", "\r");
    const QString text = QString::fromLatin1(own);
    const QByteArray variants[] = {
        lfOnly,
        crOnly,
        own.left(own.size() - 2), // no break after the last line
        "\xEF\xBB\xBF" + own,
        "\xEF\xBB\xBF" + lfOnly,
        "\xFF\xFE" + QStringEncoder(QStringEncoder::Utf16LE).encode(text),
        "\xFE\xFF" + QStringEncoder(QStringEncoder::Utf16BE).encode(text),
    };
    for (const QByteArray& variant : variants) {
        WriteBytes(path(), variant);
        const auto content = LoadProfileFile(path());
        ASSERT_TRUE(content.has_value()) << variant.left(8).toHex().toStdString();
        EXPECT_EQ(content->CheckValue, expected->CheckValue);
        EXPECT_EQ(content->CipherText, expected->CipherText);
        EXPECT_EQ(UnlockedLines(path(), QStringLiteral("pw")), lines);
    }
}

TEST_F(ProfileFileTest, UnlockAndSaveWithoutChangesReproducesTheFile) {
    const QStringList lines{QStringLiteral("home;127.0.0.1;PKT1T2T3"), QString::fromUtf16(u"\u00e9;;"),
                            QStringLiteral("x;y;z")};
    const QByteArray original = save(lines, QStringLiteral("pw"));
    const auto unlocked = UnlockedLines(path(), QStringLiteral("pw"));
    ASSERT_TRUE(unlocked.has_value());
    EXPECT_EQ(save(*unlocked, QStringLiteral("pw")), original);
}

// A device that takes `limit` bytes and then fails every write.
class FailingDevice : public QIODevice {
public:
    explicit FailingDevice(qint64 limit) : limit_(limit) { open(QIODevice::WriteOnly); }
    QByteArray written;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override {
        const qint64 room = limit_ - written.size();
        if (room <= 0) {
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        const qint64 n = std::min(room, size);
        written.append(data, n);
        return n;
    }

private:
    qint64 limit_;
};

TEST(WriteProfileFile, ReportsADeviceThatFailsPartWay) {
    const QStringList lines{QStringLiteral("home;127.0.0.1;PKT1T2T3")};
    for (qint64 limit : {0, 1, 32, 34, 35, 100}) {
        FailingDevice device(limit);
        TBlowfish cipher;
        try {
            WriteProfileFile(device, cipher, lines, QStringLiteral("pw"));
            ADD_FAILURE() << "no error after " << limit << " bytes";
        } catch (const Exception& e) {
            EXPECT_TRUE(QtText(e.message()).contains(QStringLiteral("No space left on device"))) << e.what();
        }
        EXPECT_EQ(device.written.size(), limit);
    }
}

TEST_F(ProfileFileTest, FailedWriteLeavesThePreviousFileWhole) {
    const QByteArray previous = save({QStringLiteral("old;127.0.0.1;PKT1")}, QStringLiteral("pw"));
    QStringList bigger;
    for (int i = 0; i < 50; ++i)
        bigger << QStringLiteral("entry%1;127.0.0.1;PKT1T2T3").arg(i);

    // The kernel refuses to grow any file past 64 bytes for this process while the limit holds.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool failed = false;
    QString message;
    try {
        TBlowfish cipher;
        SaveProfileFile(cipher, bigger, QStringLiteral("pw"), path());
    } catch (const Exception& e) {
        failed = true;
        message = QtText(e.message());
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(failed);
    EXPECT_TRUE(message.contains(path())) << message.toStdString();
    EXPECT_EQ(ReadBytes(path()), previous);
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("knock.klf")});
}

TEST_F(ProfileFileTest, UnwritableTargetsAreReported) {
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("folder.klf")));
    const QString targets[] = {
        path(QStringLiteral("missing/knock.klf")),
        path(QStringLiteral("folder.klf")),
    };
    for (const QString& target : targets) {
        TBlowfish cipher;
        try {
            SaveProfileFile(cipher, {QStringLiteral("a;b;c")}, QStringLiteral("pw"), target);
            ADD_FAILURE() << "no error for " << target.toStdString();
        } catch (const Exception& e) {
            EXPECT_TRUE(QtText(e.message()).contains(target)) << e.what();
        }
    }
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("missing"))));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("folder.klf"))).isDir());
    EXPECT_TRUE(QDir(path(QStringLiteral("folder.klf"))).isEmpty());
}

TEST_F(ProfileFileTest, NewFileIsOwnerOnlyWhateverTheUmask) {
    for (mode_t mask : {mode_t(0), mode_t(022), mode_t(077)}) {
        const mode_t old = ::umask(mask);
        const QString name = QStringLiteral("new%1.klf").arg(mask);
        save({QStringLiteral("a;b;c")}, QStringLiteral("pw"), name);
        ::umask(old);
        EXPECT_EQ(PermissionBits(path(name)), mode_t(0600)) << "umask " << mask;
    }
}

TEST_F(ProfileFileTest, ReplacedFileKeepsItsPermissions) {
    for (mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0644)}) {
        save({QStringLiteral("a;b;c")}, QStringLiteral("pw"));
        ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), mode), 0);
        save({QStringLiteral("a;b;c"), QStringLiteral("d;e;f")}, QStringLiteral("pw"));
        EXPECT_EQ(PermissionBits(path()), mode);
    }
}

// A write through symbolic links (a chain of them, relative and absolute, into another folder)
// replaces the file they end at, which keeps its permissions; the links stay links. A dangling
// link makes its target.
TEST_F(ProfileFileTest, AWriteThroughSymbolicLinksReplacesTheirTarget) {
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("real")));
    save({QStringLiteral("a;b;c")}, QStringLiteral("pw"), QStringLiteral("real/knock.klf"));
    ASSERT_EQ(::chmod(QFile::encodeName(path(QStringLiteral("real/knock.klf"))).constData(), 0640), 0);
    ASSERT_EQ(
        ::symlink("real/knock.klf", QFile::encodeName(path(QStringLiteral("relative.klf"))).constData()), 0);
    ASSERT_TRUE(QFile::link(path(QStringLiteral("relative.klf")), path(QStringLiteral("absolute.klf"))));
    const QStringList lines{QStringLiteral("a;b;c"), QStringLiteral("d;e;f")};
    save(lines, QStringLiteral("pw"), QStringLiteral("absolute.klf"));
    for (const char* link : {"relative.klf", "absolute.klf"})
        EXPECT_TRUE(QFileInfo(path(QLatin1String(link))).isSymLink()) << link;
    EXPECT_EQ(UnlockedLines(path(QStringLiteral("real/knock.klf")), QStringLiteral("pw")), lines);
    EXPECT_EQ(PermissionBits(path(QStringLiteral("real/knock.klf"))), mode_t(0640));
    EXPECT_EQ(
        QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System),
        (QStringList{QStringLiteral("absolute.klf"), QStringLiteral("real"),
                     QStringLiteral("relative.klf")}));

    ASSERT_TRUE(QFile::link(path(QStringLiteral("real/new.klf")), path(QStringLiteral("dangling.klf"))));
    save(lines, QStringLiteral("pw"), QStringLiteral("dangling.klf"));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("dangling.klf"))).isSymLink());
    EXPECT_EQ(UnlockedLines(path(QStringLiteral("real/new.klf")), QStringLiteral("pw")), lines);
    EXPECT_EQ(PermissionBits(path(QStringLiteral("real/new.klf"))), mode_t(0600));
}

} // namespace
