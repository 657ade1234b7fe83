/*
 * Tests the ping component Ticmp through its properties and its ping() call, with a FakeResolver
 * in place of real name lookups. The resolver records what it is asked, so the tests can tell a
 * forward lookup from a reverse one and a fresh target from a stale one. Setting a host name or
 * address only marks the target for resolving; the next ping resolves it and then sends. Tests
 * that need an actual reply skip themselves where no ICMP socket may be opened, while the others
 * check only what holds with or without one.
 */
#include "icmp/IcmpUnit.h"
#include "icmp/FakeResolver.h"
#include "icmp/IcmpCapture.h"

#include <gtest/gtest.h>

#include "support/TestFiles.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

using namespace tarrowin;
using tarrowin::test::Address;
using tarrowin::test::FakeResolver;
using tarrowin::test::FolderEntries;

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// Whether this process may open an ICMP socket of either kind.
bool CanOpenIcmpSocket() {
    // One permitted kind is enough. The probe closes its socket again, so it does not disturb the
    // socket count taken in OpensNoSocketBeforeItsFirstPing.
    for (const int kind : {SOCK_DGRAM, SOCK_RAW}) {
        const int fd = ::socket(AF_INET, kind | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    return false;
}

// GTEST_SKIP returns from the enclosing function, so this belongs directly in a test body, ahead
// of the first ping.
#define SKIP_WITHOUT_ICMP()                                                                                  \
    if (!CanOpenIcmpSocket())                                                                                \
    GTEST_SKIP() << "no ICMP socket: needs root, CAP_NET_RAW or net.ipv4.ping_group_range"

TEST(Ticmp, DefaultsAfterConstruction) {
    FakeResolver lookup;
    Ticmp icmp(lookup);
    EXPECT_EQ(icmp.Timeout(), 3000u);
    EXPECT_EQ(icmp.Address(), kNone);
    EXPECT_EQ(icmp.HostName(), "");
    EXPECT_EQ(icmp.HostIP(), "");
    EXPECT_FALSE(icmp.AlwaysResolve());
    EXPECT_EQ(icmp.Status(), 0);
    EXPECT_FALSE(icmp.OnError());
    EXPECT_EQ(icmp.Phe(), nullptr);
    EXPECT_EQ(icmp.IPOptions().TTL, 64);
    EXPECT_EQ(icmp.IPOptions().TOS, 0);
    EXPECT_EQ(icmp.IPOptions().Flags, 0);
    EXPECT_EQ(icmp.IPOptions().OptionsSize, 0);
    EXPECT_EQ(icmp.IPOptions().OptionsData, nullptr);
    // The reply buffer is there before any ping, so a non-null pIPEchoReply() does not mean that a
    // reply came.
    ASSERT_NE(icmp.pIPEchoReply(), nullptr);
    EXPECT_NE(icmp.pIPEchoReply()->Data, nullptr);
    EXPECT_EQ(lookup.lookups(), 0u);
}

TEST(TicmpLoopback, WindowDesignSettingsLeaveAStaleTarget) {
    FakeResolver lookup;
    Ticmp icmp(lookup);
    icmp.SetAddress(static_cast<std::uint32_t>(-1));
    icmp.SetHostName("255.255.255.255");
    icmp.SetTimeout(3000);
    // Has to follow SetHostName, which clears HostIP; the other way round the text would be gone.
    icmp.SetHostIP("255.255.255.255");
    icmp.SetStatus(0);
    icmp.SetAlwaysResolve(false);
    EXPECT_EQ(icmp.Address(), kNone);
    EXPECT_EQ(icmp.HostName(), "255.255.255.255");
    EXPECT_EQ(icmp.HostIP(), "255.255.255.255");
    EXPECT_EQ(lookup.lookups(), 0u);

    // The knock's reading: a dotted address, so no forward lookup. The broadcast address takes no
    // echo request from a socket that did not ask for broadcasts.
    EXPECT_EQ(icmp.ping(), nullptr);
    EXPECT_TRUE(lookup.forwardAsked.empty());
    EXPECT_EQ(lookup.reverseAsked, std::vector<std::uint32_t>{kNone});
    EXPECT_EQ(icmp.HostName(), "Name unavailable");
    // The target did resolve, only the echo failed, so the status must not blame the lookup.
    EXPECT_NE(icmp.Status(), Ticmp::StatusNotResolved);
}

// The target opens no socket until its first ping: a window that never pings holds none.
TEST(TicmpLoopback, OpensNoSocketBeforeItsFirstPing) {
    // Counts this process's open sockets: each entry in /proc/self/fd is a link, and a socket's
    // link text starts with "socket:". readlink writes no terminator, so the zeroed buffer keeps
    // its last byte free for one. An entry that cannot be read counts as 0.
    const auto sockets = [] {
        int count = 0;
        for (const std::string& fd : FolderEntries(u"/proc/self/fd")) {
            char target[64] = {};
            const std::string path = "/proc/self/fd/" + fd;
            count += ::readlink(path.c_str(), target, sizeof target - 1) > 0 &&
                     std::strncmp(target, "socket:", 7) == 0;
        }
        return count;
    };
    // The process may hold sockets of its own already, so only the difference from this count
    // matters.
    const int before = sockets();
    FakeResolver lookup;
    Ticmp icmp(lookup);
    icmp.SetAddress(Address("127.0.0.1"));
    EXPECT_EQ(sockets(), before);
    // Without permission only the first half can be checked: setting a target opens nothing.
    if (!CanOpenIcmpSocket())
        return;
    icmp.SetTimeout(1000);
    icmp.ping();
    EXPECT_EQ(sockets(), before + 1);
    icmp.ping();
    EXPECT_EQ(sockets(), before + 1); // the one socket serves every ping
}

TEST(Ticmp, WritingHostNameClearsAddressAndHostIP) {
    FakeResolver lookup;
    lookup.reverse[Address("127.0.0.1")] = "localhost";
    Ticmp icmp(lookup);
    // Gives all three properties a value first, so that the clearing by SetHostName can be seen.
    icmp.SetAddress(Address("127.0.0.1"));
    icmp.SetHostName("probe.test");
    EXPECT_EQ(icmp.HostName(), "probe.test");
    EXPECT_EQ(icmp.HostIP(), "");
    EXPECT_EQ(icmp.Address(), kNone);
}

TEST(Ticmp, WritingAddressSetsHostNameAndHostIPToItsDottedText) {
    const struct {
        const char* dotted;
    } cases[] = {{"127.0.0.1"}, {"0.0.0.0"}, {"255.255.255.255"}, {"10.20.30.40"}, {"1.2.3.4"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dotted);
        FakeResolver lookup;
        Ticmp icmp(lookup);
        icmp.SetHostName("other.test");
        icmp.SetAddress(Address(c.dotted));
        EXPECT_EQ(icmp.Address(), Address(c.dotted));
        EXPECT_EQ(icmp.HostName(), c.dotted);
        EXPECT_EQ(icmp.HostIP(), c.dotted);
        EXPECT_EQ(lookup.lookups(), 0u);
    }
}

TEST(TicmpLoopback, DottedAddressGetsOnlyAReverseLookup) {
    const struct {
        const char* hostName;
        const char* reverseName; // nullptr: the address has no name
        const char* hostIP;
        const char* expectedName;
    } cases[] = {
        {"127.0.0.5", nullptr, "127.0.0.5", "Name unavailable"},
        {"127.0.0.6", "six.test", "127.0.0.6", "six.test"},
        {"0127.0.0.01", nullptr, "127.0.0.1", "Name unavailable"}, // leading zeros are decimal
        {"LocalHost", "localhost", "127.0.0.1", "localhost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hostName);
        FakeResolver lookup;
        if (c.reverseName)
            lookup.reverse[Address(c.hostIP)] = c.reverseName;
        Ticmp icmp(lookup);
        icmp.SetTimeout(1000);
        icmp.SetHostName(c.hostName);
        // The result is ignored on purpose: name and address are settled before the socket is
        // needed, so the checks below hold without ICMP permission as well.
        icmp.ping();
        EXPECT_TRUE(lookup.forwardAsked.empty());
        EXPECT_EQ(lookup.reverseAsked, std::vector<std::uint32_t>{Address(c.hostIP)});
        EXPECT_EQ(icmp.HostName(), c.expectedName);
        EXPECT_EQ(icmp.HostIP(), c.hostIP);
        EXPECT_EQ(icmp.Address(), Address(c.hostIP));
        // Phe() is set only when the reverse lookup found a name; "Name unavailable" comes without
        // an entry.
        EXPECT_EQ(icmp.Phe() != nullptr, c.reverseName != nullptr);
        // The target stays usable without a name.
        EXPECT_NE(icmp.Status(), Ticmp::StatusNotResolved);
    }
}

TEST(TicmpLoopback, NameIsLookedUpForwardAndTakesItsAddress) {
    FakeResolver lookup;
    lookup.names["probe.test"] = Address("127.0.0.7");
    Ticmp icmp(lookup);
    icmp.SetTimeout(1000);
    icmp.SetHostName("probe.test");
    icmp.ping();
    EXPECT_EQ(lookup.forwardAsked, std::vector<std::string>{"probe.test"});
    // A name found by the forward lookup is kept as it was written and not checked backwards.
    EXPECT_TRUE(lookup.reverseAsked.empty());
    EXPECT_EQ(icmp.HostName(), "probe.test");
    EXPECT_EQ(icmp.HostIP(), "127.0.0.7");
    EXPECT_EQ(icmp.Address(), Address("127.0.0.7"));
    ASSERT_NE(icmp.Phe(), nullptr);
    EXPECT_EQ(icmp.Phe()->Name, "probe.test");
    EXPECT_EQ(icmp.Phe()->Addresses, std::vector<std::uint32_t>{Address("127.0.0.7")});
    EXPECT_NE(icmp.Status(), Ticmp::StatusNotResolved);
}

TEST(Ticmp, UnknownNameLeavesTheTargetStaleAndUnchanged) {
    FakeResolver lookup;
    Ticmp icmp(lookup);
    icmp.SetHostName("nowhere.test");
    // A marker, set after the host name because that clears HostIP. It shows that a failed lookup
    // writes nothing.
    icmp.SetHostIP("kept");
    EXPECT_EQ(icmp.ping(), nullptr);
    EXPECT_EQ(icmp.Status(), Ticmp::StatusNotResolved);
    EXPECT_EQ(icmp.HostName(), "nowhere.test");
    EXPECT_EQ(icmp.HostIP(), "kept");
    EXPECT_EQ(icmp.Address(), kNone);
    EXPECT_EQ(icmp.Phe(), nullptr);
    // Still stale: the next ping asks again.
    EXPECT_EQ(icmp.ping(), nullptr);
    EXPECT_EQ(lookup.forwardAsked, (std::vector<std::string>{"nowhere.test", "nowhere.test"}));
}

TEST(Ticmp, EmptyHostNameAfterConstructionIsLookedUpAsAName) {
    FakeResolver lookup;
    Ticmp icmp(lookup);
    EXPECT_EQ(icmp.ping(), nullptr);
    // An untouched target has an empty name and the address kNone, and it still goes to the
    // resolver. Only together with address 0 is an empty name turned down without a lookup.
    EXPECT_EQ(lookup.forwardAsked, std::vector<std::string>{""});
    EXPECT_EQ(icmp.Status(), Ticmp::StatusNotResolved);
}

TEST(TicmpLoopback, ResolvedTargetIsLookedUpAgainOnlyWhenChangedOrAlwaysResolve) {
    // Without AlwaysResolve the second ping reuses what the first one found, 1 lookup in all; with
    // it each ping asks, so 2. Writing the address afterwards adds one more in both cases, giving
    // 2 and 3.
    const struct {
        bool alwaysResolve;
        std::size_t lookupsAfterTwoPings;
    } cases[] = {{false, 1}, {true, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alwaysResolve);
        FakeResolver lookup;
        Ticmp icmp(lookup);
        icmp.SetTimeout(1000);
        icmp.SetAlwaysResolve(c.alwaysResolve);
        icmp.SetAddress(Address("127.0.0.1"));
        icmp.ping();
        icmp.ping();
        EXPECT_EQ(lookup.lookups(), c.lookupsAfterTwoPings);
        // Writing the same address again makes the next ping resolve.
        icmp.SetAddress(Address("127.0.0.1"));
        EXPECT_EQ(icmp.HostName(), "127.0.0.1");
        icmp.ping();
        EXPECT_EQ(lookup.lookups(), c.lookupsAfterTwoPings + 1);
        // The dotted text from SetAddress is replaced again, which shows that the ping resolved
        // and did not just count a lookup.
        EXPECT_EQ(icmp.HostName(), "Name unavailable");
    }
}

// Reaching an empty HostName with Address 0 takes a lookup that answers so; the first ping then
// goes to 0.0.0.0, which is this host. Run it in a network namespace of its own where possible.
std::string EmptyNameWithAddressZero() {
    FakeResolver lookup;
    // An entry with an empty name differs from no entry, which would make HostName "Name
    // unavailable".
    lookup.reverse[Address("0.0.0.0")] = "";
    Ticmp icmp(lookup);
    icmp.SetTimeout(500);
    icmp.SetAddress(Address("0.0.0.0"));
    icmp.ping();
    std::string report = "name='" + icmp.HostName() + "' address=" + std::to_string(icmp.Address());
    const auto before = lookup.lookups();
    // The first ping left the target resolved, and a second one would simply reuse it; this forces
    // it back into resolving, where the empty name with address 0 is refused.
    icmp.SetAlwaysResolve(true);
    const bool none = icmp.ping() == nullptr;
    // Only lookups made by the second ping count, so the expected 0 shows that the refusal came
    // without asking the resolver.
    report += " result=" + std::string(none ? "none" : "reply") + " status=" + std::to_string(icmp.Status()) +
              " lookups=" + std::to_string(lookup.lookups() - before);
    return report;
}

TEST(TicmpRoot, EmptyHostNameWithAddressZeroIsNotResolvedWithoutALookup) {
    test::ChildSetup setup;
    std::string report = test::RunInChild(setup, nullptr, EmptyNameWithAddressZero);
    // The child could not be set up, so the same steps run in this process and the same report is
    // expected.
    if (report.rfind("SKIP", 0) == 0)
        report = EmptyNameWithAddressZero();
    EXPECT_EQ(report, "name='' address=0 result=none status=2 lookups=0");
}

TEST(TicmpRoot, PingToLoopbackGetsTheOneByteAnswer) {
    SKIP_WITHOUT_ICMP();
    FakeResolver lookup;
    Ticmp icmp(lookup);
    icmp.SetHostName("127.0.0.1");
    const PIcmpEchoReply reply = icmp.ping();
    ASSERT_NE(reply, nullptr);
    // The reply lives in the component's own buffer: the caller does not free it and must not use
    // it after the component is gone.
    EXPECT_EQ(reply, icmp.pIPEchoReply());
    EXPECT_EQ(reply->Address, Address("127.0.0.1"));
    EXPECT_EQ(reply->Status, IP_SUCCESS);
    // The bound is the default timeout, which this test leaves unchanged.
    EXPECT_LE(reply->RTT, 3000u);
    // Stops the test here on a wrong size, before the data is read through the pointer.
    ASSERT_EQ(reply->DataSize, 1);
    ASSERT_NE(reply->Data, nullptr);
    EXPECT_EQ(*static_cast<const std::uint8_t*>(reply->Data), 0xAA);
    EXPECT_EQ(reply->Options.TTL, 64); // the loopback answer keeps the default TTL
    EXPECT_EQ(icmp.Status(), 0);
    EXPECT_EQ(icmp.HostIP(), "127.0.0.1");
}

TEST(TicmpRoot, SuccessfulPingLeavesTheStatusOfAFailedOne) {
    SKIP_WITHOUT_ICMP();
    FakeResolver lookup;
    Ticmp icmp(lookup);
    icmp.SetHostName("nowhere.test");
    EXPECT_EQ(icmp.ping(), nullptr);
    EXPECT_EQ(icmp.Status(), Ticmp::StatusNotResolved);
    icmp.SetHostName("127.0.0.1");
    EXPECT_NE(icmp.ping(), nullptr);
    // A successful ping does not reset the status. Callers have to judge success by the returned
    // pointer; the status describes the latest failure, which may belong to an earlier ping.
    EXPECT_EQ(icmp.Status(), Ticmp::StatusNotResolved);
}

} // namespace
