// The system resolver behind the knocks, asking only a name server of the test's own in a network
// namespace of its own: names that do not exist, other failures, IPv6-only names and IDN names.
#include "KnockTestHelpers.h"
#include "support/LoopbackTcpListener.h"
#include "support/LoopbackUdpReceiver.h"
#include "support/TestNameServer.h"

#include <gtest/gtest.h>

using namespace tarrowin;
using namespace tarrowin::test;

namespace {

// This has to be a macro, because GTEST_SKIP returns from the function it stands in and a helper
// function would only end itself. rfind with position 0 matches the prefix at the very start only,
// and substr(6) drops the six characters of "SKIP: ".
#define SKIP_IF_REPORTED(report)                                                                             \
    if ((report).rfind("SKIP: ", 0) == 0) {                                                                  \
        GTEST_SKIP() << (report).substr(6);                                                                  \
    }

const NameTable kNames{
    {"dual.test", {{"127.0.0.1"}, {"::1"}, false}},     {"only6.test", {{}, {"::1"}, false}},
    {"only4.test", {{"127.0.0.1"}, {}, false}},         {"broken.test", {{}, {}, true}},
    {"xn--bcher-kva.test", {{"127.0.0.1"}, {}, false}}, {"xn--strae-oqa.test", {{"127.0.0.2"}, {}, false}},
    {"strasse.test", {{"127.0.0.3"}, {}, false}},
};

// Gives an address or a failure as text of one line. The CRLF inside an error message becomes " |
// ", so each case stays on one line of the report.
std::string Resolved(std::u16string_view host, IpFamily family) {
    try {
        return SystemResolver().resolve(host, family).text();
    } catch (const SocketError& e) {
        return Replaced(Utf8(e.message()), "\r\n", " | ");
    }
}

// The comma goes in only once there is text before it, so an empty list gives an empty string, as
// the literal addresses need for their "[]".
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += (text.empty() ? "" : ",") + line;
    }
    return text;
}

TEST(SystemResolverRoot, AnswersAndFailuresOfTheNameServer) {
    struct Case {
        const char16_t* host;
        IpFamily family;
        const char* result;
        const char* questions;
    };
    // With IpFamily::Any the A question goes first, and AAAA follows only when A brought no
    // address: "dual.test" stops after one question, "only6.test" needs both. A single family asks
    // its own question alone, and a name that exists without such an address is 11004, not 11001.
    const Case cases[] = {
        {u"nowhere.test", IpFamily::Any, "Socket Error # 11001 | Host not found.",
         "A nowhere.test,AAAA nowhere.test"},
        {u"broken.test", IpFamily::IPv4, "Socket Error # 11002 | Non-authoritative host not found.",
         "A broken.test"},
        {u"only6.test", IpFamily::Any, "::1", "A only6.test,AAAA only6.test"},
        {u"only6.test", IpFamily::IPv4,
         "Socket Error # 11004 | Valid name, no data record of requested type.", "A only6.test"},
        {u"dual.test", IpFamily::Any, "127.0.0.1", "A dual.test"},
        {u"DUAL.test", IpFamily::IPv6, "::1", "AAAA dual.test"},
        {u"only4.test", IpFamily::IPv6,
         "Socket Error # 11004 | Valid name, no data record of requested type.", "AAAA only4.test"},
        {u"b\u00fccher.test", IpFamily::Any, "127.0.0.1", "A xn--bcher-kva.test"},
        {u"B\u00dcCHER.test", IpFamily::Any, "127.0.0.1", "A xn--bcher-kva.test"},
        {u"stra\u00dfe.test", IpFamily::Any, "127.0.0.2", "A xn--strae-oqa.test"},
        {u"127.0.0.1", IpFamily::Any, "127.0.0.1", ""},
        {u"[::1]", IpFamily::Any, "::1", ""},
    };
    // The results are gathered as text and compared after the run, so that one string can carry
    // either all answers or the reason for a skip.
    const std::string report = RunWithNameServer(kNames, [&cases](TestNameServer& server) {
        std::string text;
        std::size_t seen = 0;
        for (const auto& c : cases) {
            text += Resolved(c.host, c.family) + " <- [";
            const auto questions = server.questions();
            // The server's list of questions keeps growing, so only those from index seen on
            // belong to this case. The first case asks two, which makes seen 2, and the slice for
            // "broken.test" then begins at index 2.
            text += Joined({questions.begin() + static_cast<std::ptrdiff_t>(seen), questions.end()}) + "]\n";
            seen = questions.size();
        }
        return text;
    });
    // This has to come before the comparison, or a skip report would count as a wrong answer.
    SKIP_IF_REPORTED(report);
    std::string expected;
    for (const auto& c : cases) {
        expected += std::string(c.result) + " <- [" + c.questions + "]\n";
    }
    EXPECT_EQ(report, expected);
}

// The knocks themselves: a missing name is shown and logged at every knock, a failing name server
// shows nothing, a name with only an IPv6 address is knocked over IPv6.
TEST(SystemResolverRoot, KnocksOverTheSystemResolver) {
    const std::string report = RunWithNameServer(kNames, [](TestNameServer&) -> std::string {
        std::string text;
        RecordingContext missing(std::string("nowhere.test"));
        KnockTcp(80, missing);
        KnockUdp(80, missing);
        text += "missing: " + Replaced(JoinText(missing.events, "|"), "\r\n", "/") + "\n";
        RecordingContext broken(std::string("broken.test"));
        KnockTcp(80, broken);
        KnockUdp(80, broken);
        text += "broken: " + JoinText(broken.events, "|") + "\n";
        // The skip text replaces everything gathered so far, so without an IPv6 loopback the IPv4
        // results above are not compared either.
        if (!HaveIPv6Loopback()) {
            return "SKIP: no IPv6 loopback in the namespace";
        }
        LoopbackTcpListener listener({}, AF_INET6);
        LoopbackUdpReceiver receiver(AF_INET6);
        RecordingContext only6(std::string("only6.test"));
        KnockTcp(listener.port(), only6);
        KnockUdp(receiver.port(), only6);
        // Waiting for the connection to end makes sure that its bytes are complete before they go
        // into the report.
        const auto connections = listener.waitForEnded(1);
        text += "only6: " + std::to_string(connections.size()) + " connection, " +
                (connections.empty() ? std::string() : connections[0].bytes) +
                (receiver.receive() ? "datagram" : "no datagram") + JoinText(only6.events, "|");
        return text;
    });
    SKIP_IF_REPORTED(report);
    // The line break before "datagram" is the end of the knock line itself, and nothing follows
    // "datagram" because the IPv6 knocks left no events.
    EXPECT_EQ(report, "missing: box:Host not found|log:Socket Error # 11001/Host not found.|"
                      "box:Host not found|log:Socket Error # 11001/Host not found.\n"
                      "broken: \n"
                      "only6: 1 connection, kljkllkl\r\ndatagram");
}

} // namespace
