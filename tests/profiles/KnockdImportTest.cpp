#include "common/Exception.h"
#include "profiles/KnockdImport.h"
#include "support/TestFiles.h"

#include <map>

#include <gtest/gtest.h>

using namespace tarrowin;
using tarrowin::test::Lines;
using tarrowin::test::ReadBytes;

namespace {

// One-time sequence files by the path the configuration names; any other path cannot be read.
using SequenceFiles = std::map<std::u16string, std::u16string, std::less<>>;

TextList DoorLines(std::u16string_view config, std::u16string_view host, const SequenceFiles& files = {}) {
    const auto read = [&files](std::u16string_view path) {
        const auto found = files.find(path);
        if (found == files.end())
            throw Exception(u"No such file or directory");
        return found->second;
    };
    TextList lines;
    for (const KnockdDoor& door : ImportKnockdDoors(config, host, read)) {
        lines.push_back(door.entry ? MakeProfileEntry(door.entry->Name, door.entry->Host, door.entry->Command)
                                   : u"skipped [" + door.name + u"]: " + door.skipped);
    }
    return lines;
}

// Each door as its entry line, or "skipped [name]: why".
TextList Imported(const char* file, std::u16string_view host, const SequenceFiles& files = {}) {
    const std::string config = ReadBytes(std::string(TARROWIN_TEST_DATA_DIR "/knockd/") + file);
    EXPECT_FALSE(config.empty()) << file;
    return DoorLines(Utf16(config), host, files);
}

// The configuration Debian's knockd installs and the examples of its manual page.
TEST(KnockdImport, PublishedConfigurations) {
    const struct {
        const char* file;
        TextList expected;
    } cases[] = {
        {"debian-knockd.conf", Lines({"openSSH;gate;PKT7000T8000T9000", "closeSSH;gate;PKT9000T8000T7000",
                                      "openHTTPS;gate;PKT12345T54321T24680T13579"})},
        {"manpage-example-1.conf",
         Lines({"openSSH;gate;PKT7000T8000T9000", "closeSSH;gate;PKT9000T8000T7000"})},
        {"manpage-example-2.conf", Lines({"skipped [opencloseSSH]: its TCPFlags \"syn,ack\" are not met by "
                                          "the SYN of a connection attempt"})},
        {"manpage-example-3.conf",
         Lines({"skipped [opencloseSMTP]: its one-time sequences cannot be read: No such file or directory"})},
        {"manpage-example-4.conf",
         Lines({"skipped [opencloseSMTP]: its one-time sequences cannot be read: No such file or directory"})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Imported(c.file, u"gate"), c.expected) << c.file;
    }
}

TEST(KnockdImport, KeysBlanksTargetsAndFlags) {
    EXPECT_EQ(Imported("edge-cases.conf", u"::1"),
              Lines({
                  "blanks;::1;PKT7000U8000T9000U10000", "target;192.0.2.7;PKT1U2", "synNotAck;::1;PKT65535",
                  "udpOnlyWithFinFlag;::1;PKU5000U5001", // TCPFlags concern TCP knocks only
                  "skipped [notSyn]: its TCPFlags \"!syn\" are not met by the SYN of a connection attempt",
                  "skipped [noSequence]: it has no sequence",
                  "skipped [badPort]: its sequence \"7000,70000\" is not ports 1 to 65535 with tcp or udp",
                  "skipped [badProtocol]: its sequence \"7000:icmp\" is not ports 1 to 65535 with tcp or udp",
                  "semi;colon;::1;PKT1", // refused later, by the profile list's own rules
              }));
}

// A door with One_Time_Sequences gets the sequences of that file that its daemon has not used:
// the daemon comments out each one it took.
TEST(KnockdImport, OneTimeSequenceFiles) {
    const std::u16string config = u"[door]\n one_time_sequences = /srv/seq\n tcpflags = syn\n"
                                  u"[fin]\n one_time_sequences = /srv/seq\n tcpflags = fin\n";
    const struct {
        const char16_t* file;
        TextList expected;
    } cases[] = {
        {u"7000,8000:udp,9000\n7001, 8001:tcp\r\n  7002:udp\n",
         Lines({"door;gate;PKO/T7000U8000T9000/T7001T8001/U7002",
                "skipped [fin]: its TCPFlags \"fin\" are not met by the SYN of a connection attempt"})},
        // Used lines (the daemon writes '#' over their first character), comments and blank lines.
        {u"#000,8000,9000\n# spare\n\n   \n7001,8001,9001\n",
         Lines({"door;gate;PKO/T7001T8001T9001",
                "skipped [fin]: its TCPFlags \"fin\" are not met by the SYN of a connection attempt"})},
        // UDP knocks alone meet any TCPFlags.
        {u"7000:udp\n", Lines({"door;gate;PKO/U7000", "fin;gate;PKO/U7000"})},
        {u"#000\n#001\n", Lines({"skipped [door]: its one-time sequences (/srv/seq) are all used",
                                   "skipped [fin]: its one-time sequences (/srv/seq) are all used"})},
        {u"7000\n7001,70000\n",
         Lines({"skipped [door]: line 2 of its one-time sequences (/srv/seq) is not ports 1 to 65535 with tcp or udp",
                "skipped [fin]: line 2 of its one-time sequences (/srv/seq) is not ports 1 to 65535 with tcp or udp"})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DoorLines(config, u"gate", {{u"/srv/seq", c.file}}), c.expected) << Utf8(c.file);
    }
}

} // namespace
