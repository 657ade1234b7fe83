#include "profiles/KnockdImport.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

using namespace tarrowin;
using tarrowin::test::Lines;
using tarrowin::test::ReadBytes;

namespace {

// Each door as its entry line, or "skipped [name]: why".
TextList Imported(const char* file, std::u16string_view host) {
    const std::string config = ReadBytes(std::string(TARROWIN_TEST_DATA_DIR "/knockd/") + file);
    EXPECT_FALSE(config.empty()) << file;
    TextList lines;
    for (const KnockdDoor& door : ImportKnockdDoors(Utf16(config), host)) {
        lines.push_back(door.entry ? MakeProfileEntry(door.entry->Name, door.entry->Host, door.entry->Command)
                                   : u"skipped [" + door.name + u"]: " + door.skipped);
    }
    return lines;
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
         Lines({"skipped [opencloseSMTP]: it uses one-time sequences (/etc/knockd/smtp_sequences)"})},
        {"manpage-example-4.conf",
         Lines({"skipped [opencloseSMTP]: it uses one-time sequences (/etc/knockd/smtp_sequences)"})},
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

} // namespace
