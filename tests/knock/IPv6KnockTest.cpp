/*
 * Checks knocks and host resolution for IPv6: real TCP and UDP knocks against ::1, then the rules
 * for literals, names and address families. The loopback tests skip themselves on a machine
 * without ::1 and compare what the listeners got with what the context recorded. The rule tests
 * send no knock; they call LiteralIPv6 directly or run a NameRuleResolver over TableLookup, which
 * answers from a table and records the questions, so both the result and the lookups made for it
 * can be compared.
 */
#include "KnockTestHelpers.h"
#include "common/Text.h"
#include "knock/TimeText.h"
#include "support/LoopbackTcpListener.h"
#include "support/LoopbackUdpReceiver.h"
#include "support/TcpTable.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>

#include <map>

using namespace tarrowin;
using namespace tarrowin::test;

namespace {

const std::string kKnockLine = HexBytes("6B6C6A6B6C6C6B6C0D0A");

// A macro rather than a function, because GTEST_SKIP returns from the function it is written in
// and has to leave the test itself.
#define SKIP_WITHOUT_IPV6_LOOPBACK()                                                                         \
    if (!HaveIPv6Loopback()) {                                                                               \
        GTEST_SKIP() << "no IPv6 loopback address (::1) on this machine";                                    \
    }

// A lookup of one family from a table, remembering each question as "A name" or "AAAA name".
class TableLookup {
public:
    // A null address means that the name exists but has none of that family, which is a different
    // failure from a name absent from the table. A nonzero failure wins over both addresses.
    struct Entry {
        const char* ipv4;
        const char* ipv6;
        int failure; // a getaddrinfo code for every question, or 0
    };
    std::map<std::string, Entry> names;
    Events asked;

    SocketAddress operator()(const std::string& name, int family) {
        // Recorded before the outcome is known, so questions that fail are counted too.
        asked.push_back((family == AF_INET ? "A " : "AAAA ") + name);
        const auto found = names.find(name);
        if (found == names.end()) {
            throw ResolverFailure(EAI_NONAME);
        }
        if (found->second.failure) {
            throw ResolverFailure(found->second.failure);
        }
        const char* text = family == AF_INET ? found->second.ipv4 : found->second.ipv6;
        if (!text) {
            throw ResolverFailure(EAI_NODATA);
        }
        if (family == AF_INET) {
            // inet_addr gives network byte order while IPv4 takes the host's, hence the swap.
            return SocketAddress::IPv4(ntohl(::inet_addr(text)));
        }
        in6_addr address{};
        ::inet_pton(AF_INET6, text, &address);
        return SocketAddress::IPv6(address);
    }
};

TEST(IPv6KnockLoopback, LiteralsWithAndWithoutBracketsReachTheListener) {
    SKIP_WITHOUT_IPV6_LOOPBACK();
    LoopbackTcpListener listener({}, AF_INET6);
    TableLookup table;
    // The lambda refers to the table instead of copying it; a copy inside the resolver would
    // collect the questions where the test cannot see them.
    const NameRuleResolver resolver(NameRuleResolver::AddressLookup(
        [&table](const std::string& name, int family) { return table(name, family); }));
    // The same address in five spellings; the last two add a zone, once by interface name and once
    // by index.
    const Events hosts{"::1", "[::1]", "0:0:0:0:0:0:0:1", "::1%lo", "[::1%1]"};
    for (const std::string& host : hosts) {
        RecordingContext ctx(host);
        KnockTcp(listener.port(), ctx, resolver);
        EXPECT_TRUE(ctx.events.empty()) << ToStd(host);
    }
    // A literal is settled without asking the lookup anything.
    EXPECT_TRUE(table.asked.empty());
    const auto connections = listener.waitForEnded(hosts.size());
    ASSERT_EQ(connections.size(), hosts.size());
    for (const auto& c : connections) {
        EXPECT_EQ(c.bytes, kKnockLine);
        EXPECT_EQ(c.end, StreamEnd::EndOfStream);
    }
}

TEST(IPv6KnockLoopback, UdpDatagramHoldsTheTimeText) {
    SKIP_WITHOUT_IPV6_LOOPBACK();
    LoopbackUdpReceiver receiver(AF_INET6);
    RecordingContext ctx(std::string("[::1]"));
    // The clock may move on while the knock is sent, so the payload may match the text taken
    // before it or the one taken after.
    const std::string before = AsciiBytes(LocalTimeText());
    // Only the port modulo 65536 counts: for receiver port 40000 the knock is given 171072, and
    // the datagram must still arrive at 40000.
    KnockUdp(receiver.port() + 2 * 65536, ctx);
    const std::string after = AsciiBytes(LocalTimeText());
    const auto datagram = receiver.receive();
    ASSERT_TRUE(datagram.has_value());
    EXPECT_TRUE(datagram->payload == before || datagram->payload == after) << ToStd(datagram->payload);
    EXPECT_TRUE(ctx.events.empty());
}

TEST(IPv6KnockLoopback, ClosedAndUnansweredPortsShowNothingAndLeaveNoAttempt) {
    SKIP_WITHOUT_IPV6_LOOPBACK();
    const ClosedLoopbackPort closed(AF_INET6);
    const UnansweredLoopbackPort unanswered(AF_INET6);
    // Counted after both port helpers exist, so whatever descriptors they hold are in both counts
    // and a difference comes from the knocks.
    const int before = OpenDescriptorCount();
    RecordingContext ctx(std::string("::1"));
    KnockTcp(closed.port(), ctx);
    KnockTcp(unanswered.port(), ctx);
    EXPECT_TRUE(ctx.events.empty());
    // The knock has given up by now; a socket still connecting here would mean that its attempt
    // outlived it.
    EXPECT_EQ(ConnectingSocketsTo(unanswered.port(), AF_INET6), 0);
    EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST(IPv6KnockLoopback, RestrictedFamilyRefusesTheOtherFamilysLiteralsSilently) {
    SKIP_WITHOUT_IPV6_LOOPBACK();
    LoopbackTcpListener listener4;
    LoopbackTcpListener listener6({}, AF_INET6);
    RecordingContext v6(std::string("::1"));
    KnockTcp(listener6.port(), v6, SystemResolver(), IpFamily::IPv4);
    RecordingContext v4(std::string("127.0.0.1"));
    KnockTcp(listener4.port(), v4, SystemResolver(), IpFamily::IPv6);
    EXPECT_TRUE(v6.events.empty());
    EXPECT_TRUE(v4.events.empty());
    // "localhost" follows the family: ::1 with -6.
    RecordingContext local(std::string("LocalHost"));
    KnockTcp(listener6.port(), local, SystemResolver(), IpFamily::IPv6);
    // The one connection belongs to the "LocalHost" knock, as the IPv4-only knock at ::1 must not
    // have reached this listener.
    EXPECT_EQ(listener6.waitForEnded(1).size(), 1);
    EXPECT_TRUE(listener4.connections().empty());
}

// LiteralIPv6 has three outcomes: an address, no value for text that is not an IPv6 literal, and a
// SocketError for a literal whose zone cannot be used.
TEST(IPv6Knock, LiteralRules) {
    struct Case {
        const char16_t* host;
        const char* address; // numeric text, or nullptr: not an IPv6 literal
        std::uint32_t scope;
    };
    // The index differs between machines, so it is looked up. The "%1" case expects the text to
    // come back with the name, "%lo", which takes index 1 to be the loopback interface.
    const std::uint32_t lo = ::if_nametoindex("lo");
    const Case cases[] = {
        {u"::1", "::1", 0},
        {u"[::1]", "::1", 0},
        {u"2001:db8::5", "2001:db8::5", 0},
        {u"[2001:DB8::5]", "2001:db8::5", 0},
        {u"fe80::1%lo", "fe80::1%lo", lo},
        {u"[fe80::1%lo]", "fe80::1%lo", lo},
        {u"fe80::1%1", "fe80::1%lo", 1},
        {u"::ffff:127.0.0.1", "::ffff:127.0.0.1", 0},
        {u"[::1", nullptr, 0},
        {u"::1]", nullptr, 0},
        {u"[[::1]]", nullptr, 0},
        {u":::1", nullptr, 0},
        {u"127.0.0.1", nullptr, 0},
        {u"localhost", nullptr, 0},
        {u"host.example", nullptr, 0},
        {u" ::1", nullptr, 0},
        {u"::1 ", nullptr, 0},
        {u"\uFF1A\uFF1A1", nullptr, 0}, // full-width colons
        {u"", nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.host));
        const auto literal = LiteralIPv6(c.host);
        ASSERT_EQ(literal.has_value(), c.address != nullptr);
        if (literal) {
            EXPECT_EQ(literal->text(), c.address);
            // The scope is compared as well as the text, since it is the number the system uses to
            // choose the interface.
            EXPECT_EQ(reinterpret_cast<const sockaddr_in6*>(literal->get())->sin6_scope_id, c.scope);
        }
    }
    // A zone that names no interface is no usable address; it is not a missing host either.
    for (const char* host : {"fe80::1%no-such-if0", "fe80::1%", "[::1%]"}) {
        try {
            LiteralIPv6(Latin1(host));
            ADD_FAILURE() << host << " was taken";
        } catch (const SocketError& e) {
            EXPECT_EQ(e.message().find(HostNotFoundMarker), std::u16string::npos) << host;
        }
    }
}

// Follows each host through the resolver and compares both the outcome and the questions. With
// Any, "only6.test" is asked for A, gets EAI_NODATA, is then asked for AAAA and yields
// 2001:db8::6; with IPv4 the first failure is final and gives 11004. Literals and "localhost" ask
// nothing, and a literal of the wrong family ends in 97.
TEST(IPv6Knock, NameAndFamilyRules) {
    struct Case {
        const char16_t* host;
        IpFamily family;
        const char* result; // the address, or the failure code
        const char* asked;  // the questions, comma-separated
    };
    const Case cases[] = {
        {u"127.0.0.1", IpFamily::Any, "127.0.0.1", ""},
        {u"localhost", IpFamily::Any, "127.0.0.1", ""},
        {u"localhost", IpFamily::IPv4, "127.0.0.1", ""},
        {u"LOCALHOST", IpFamily::IPv6, "::1", ""},
        {u"127.0.0.1", IpFamily::IPv6, "97", ""},
        {u"::1", IpFamily::Any, "::1", ""},
        {u"[::1]", IpFamily::IPv6, "::1", ""},
        {u"::1", IpFamily::IPv4, "97", ""},
        {u"dual.test", IpFamily::Any, "192.0.2.1", "A dual.test"},
        {u"dual.test", IpFamily::IPv4, "192.0.2.1", "A dual.test"},
        {u"dual.test", IpFamily::IPv6, "2001:db8::1", "AAAA dual.test"},
        {u"only6.test", IpFamily::Any, "2001:db8::6", "A only6.test,AAAA only6.test"},
        {u"only6.test", IpFamily::IPv4, "11004", "A only6.test"},
        {u"only4.test", IpFamily::IPv6, "11004", "AAAA only4.test"},
        {u"none.test", IpFamily::Any, "11001", "A none.test,AAAA none.test"},
        {u"none.test", IpFamily::IPv6, "11001", "AAAA none.test"},
        // A temporary failure is not taken for a missing IPv4 address.
        {u"flaky.test", IpFamily::Any, "11002", "A flaky.test"},
        {u"b\u00fccher.test", IpFamily::Any, "2001:db8::b", "A xn--bcher-kva.test,AAAA xn--bcher-kva.test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.host) + " family " + std::to_string(int(c.family)));
        // Made anew for each case, so the recorded questions belong to that case alone.
        TableLookup table;
        table.names = {
            {"dual.test", {"192.0.2.1", "2001:db8::1", 0}},
            {"only6.test", {nullptr, "2001:db8::6", 0}},
            {"only4.test", {"192.0.2.4", nullptr, 0}},
            {"flaky.test", {nullptr, nullptr, EAI_AGAIN}},
            {"xn--bcher-kva.test", {nullptr, "2001:db8::b", 0}},
        };
        const NameRuleResolver resolver(NameRuleResolver::AddressLookup(
            [&table](const std::string& name, int family) { return table(name, family); }));
        std::string result;
        try {
            result = resolver.resolve(c.host, c.family).text();
        } catch (const SocketError& e) {
            // Addresses and failure codes share one string, so a single comparison covers both
            // kinds of outcome.
            result = std::to_string(e.code());
        }
        EXPECT_EQ(result, c.result);
        // Joined in order, so a superfluous, missing or swapped question fails the case.
        EXPECT_EQ(JoinText(table.asked, ","), std::string(c.asked));
    }
}

} // namespace
