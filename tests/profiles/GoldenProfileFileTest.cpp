// A profile file written by another implementation of the format (tests/data/profiles/
// make_golden_klf.py: HAVAL of its own, pycryptodome's Blowfish), and that implementation reading
// ours.
#include "profiles/ProfileList.h"
#include "profiles/ProfileStore.h"
#include "support/TestFiles.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tarrowin;
using namespace tarrowin::test;

namespace {

const QString kFolder = QStringLiteral(TARROWIN_TEST_DATA_DIR "/profiles/");
const QString kGolden = kFolder + QStringLiteral("golden.klf");

// What golden.txt says golden.klf holds.
struct GoldenList {
    QString password;
    QStringList entries;
};

GoldenList ReadGoldenList() {
    GoldenList list;
    const QString text = QString::fromUtf8(ReadBytes(kFolder + QStringLiteral("golden.txt")));
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Password = ")))
            list.password = line.mid(11);
        else if (line.startsWith(QLatin1String("Entry = ")))
            list.entries << line.mid(8);
    }
    EXPECT_FALSE(list.password.isEmpty()) << "golden.txt names no password";
    EXPECT_FALSE(list.entries.isEmpty()) << "golden.txt names no entries";
    return list;
}

TEST(GoldenProfileFile, UnlocksAndHoldsEveryProfile) {
    const GoldenList golden = ReadGoldenList();
    ProfileStore store;
    ASSERT_TRUE(store.load(kGolden));
    EXPECT_FALSE(store.unlock(golden.password + QLatin1Char('x')));
    ASSERT_TRUE(store.unlock(golden.password));
    ASSERT_EQ(store.lines(), golden.entries);
    for (qsizetype i = 0; i < golden.entries.size(); ++i) {
        const QString& line = golden.entries.at(i);
        const TProfileEntry entry = ParseProfileEntry(store.lines().at(i));
        SCOPED_TRACE(line.toStdString());
        // Only the first two ";" delimit.
        const qsizetype first = line.indexOf(QLatin1Char(';'));
        const qsizetype second = line.indexOf(QLatin1Char(';'), first + 1);
        EXPECT_EQ(entry.Name, line.left(first));
        EXPECT_EQ(entry.Host, line.mid(first + 1, second - first - 1));
        EXPECT_EQ(entry.Command, line.mid(second + 1));
    }
}

// The format holds no salt or vector: our save of the same list under the same password is the
// same file, and the other implementation's reader finds every entry in it.
TEST(GoldenProfileFile, OurSaveOfTheSameListIsTheSameFileAndTheOtherReaderOpensIt) {
    const GoldenList golden = ReadGoldenList();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("knock.klf"));
    {
        ProfileStore store;
        ASSERT_FALSE(store.load(path));
        store.bindNew(golden.password);
        store.append(golden.entries);
    }
    EXPECT_EQ(ReadBytes(path), ReadBytes(kGolden));

    QProcess reader;
    reader.start(QStringLiteral("/usr/bin/python3"),
                 {kFolder + QStringLiteral("make_golden_klf.py"), QStringLiteral("read"), path});
    ASSERT_TRUE(reader.waitForStarted()) << "/usr/bin/python3 is missing: run scripts/bootstrap";
    reader.write(golden.password.toUtf8() + '\n');
    reader.closeWriteChannel();
    ASSERT_TRUE(reader.waitForFinished(60000));
    const QByteArray err = reader.readAllStandardError();
    ASSERT_FALSE(err.contains("No module named")) << "pycryptodome is missing: run scripts/bootstrap";
    EXPECT_EQ(reader.exitCode(), 0) << err.toStdString();
    EXPECT_EQ(QString::fromUtf8(reader.readAllStandardOutput()),
              golden.entries.join(QLatin1Char('\n')) + '\n');
}

} // namespace
