// A profile file written by another implementation of the format (tests/data/profiles/
// make_golden_klf.py: HAVAL of its own, pycryptodome's Blowfish), and that implementation reading
// ours.
#include "profiles/ProfileList.h"
#include "profiles/ProfileStore.h"
#include "support/RunQuietly.h"
#include "support/TempDir.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

using namespace tarrowin;
using namespace tarrowin::test;

namespace {

const std::u16string kFolder = u"" TARROWIN_TEST_DATA_DIR "/profiles/";
const std::u16string kGolden = kFolder + u"golden.klf";

// What golden.txt says golden.klf holds.
struct GoldenList {
    std::u16string password;
    TextList entries;
};

GoldenList ReadGoldenList() {
    GoldenList list;
    const std::u16string text = Utf16(ReadBytes(kFolder + u"golden.txt"));
    for (const std::u16string& line : Split(text, u'\n')) {
        if (line.starts_with(u"Password = "))
            list.password = line.substr(11);
        else if (line.starts_with(u"Entry = "))
            list.entries.push_back(line.substr(8));
    }
    EXPECT_FALSE(list.password.empty()) << "golden.txt names no password";
    EXPECT_FALSE(list.entries.empty()) << "golden.txt names no entries";
    return list;
}

TEST(GoldenProfileFile, UnlocksAndHoldsEveryProfile) {
    const GoldenList golden = ReadGoldenList();
    ProfileStore store;
    ASSERT_TRUE(store.load(kGolden));
    EXPECT_FALSE(store.unlock(golden.password + u'x'));
    ASSERT_TRUE(store.unlock(golden.password));
    ASSERT_EQ(store.lines(), golden.entries);
    for (std::size_t i = 0; i < golden.entries.size(); ++i) {
        const std::u16string& line = golden.entries.at(i);
        const TProfileEntry entry = ParseProfileEntry(store.lines().at(i));
        SCOPED_TRACE(Utf8(line));
        // Only the first two ";" delimit.
        const std::size_t first = line.find(u';');
        const std::size_t second = line.find(u';', first + 1);
        EXPECT_EQ(entry.Name, line.substr(0, first));
        EXPECT_EQ(entry.Host, line.substr(first + 1, second - first - 1));
        EXPECT_EQ(entry.Command, line.substr(second + 1));
    }
}

// The format holds no salt or vector: our save of the same list under the same password is the
// same file, and the other implementation's reader finds every entry in it.
TEST(GoldenProfileFile, OurSaveOfTheSameListIsTheSameFileAndTheOtherReaderOpensIt) {
    const GoldenList golden = ReadGoldenList();
    TempDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::u16string path = folder.filePath(u"knock.klf");
    {
        ProfileStore store;
        ASSERT_FALSE(store.load(path));
        store.bindNew(golden.password);
        store.append(golden.entries);
    }
    EXPECT_EQ(ReadBytes(path), ReadBytes(kGolden));

    const ProgramRun reader =
        RunProgram("/usr/bin/python3", {Utf8(kFolder + u"make_golden_klf.py"), "read", Utf8(path)},
                   Utf8(golden.password) + '\n');
    ASSERT_TRUE(reader.started) << "/usr/bin/python3 is missing: run scripts/bootstrap";
    ASSERT_EQ(reader.err.find("No module named"), std::string::npos)
        << "pycryptodome is missing: run scripts/bootstrap";
    EXPECT_EQ(reader.exitCode, 0) << reader.err;
    EXPECT_EQ(Utf16(reader.out), Join(golden.entries, u"\n") + u'\n');
}

} // namespace
