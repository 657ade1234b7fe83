/*
 * Checks TCP knocks against real loopback ports that listen, refuse or never answer, and against a
 * scripted resolver that records each name it is asked for. A knock is a single KnockTcp call; its
 * effects are read from the listener's ended connections and from the events in the context. Of
 * the failures tried here, only an unknown host leaves events. The remaining tests check what a
 * knock leaves behind, such as sockets and descriptors.
 */
#include "KnockTestHelpers.h"
#include "support/LoopbackTcpListener.h"
#include "support/TcpTable.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace tarrowin;
using namespace tarrowin::test;

namespace {

const std::string kKnockLine = HexBytes("6B6C6A6B6C6C6B6C0D0A");

TEST(TcpKnockLoopback, ListeningPortGetsTheKnockLineThenAnOrderlyClose) {
    LoopbackTcpListener listener;
    RecordingContext ctx;
    KnockTcp(listener.port(), ctx);
    const auto connections = listener.waitForEnded(1);
    ASSERT_EQ(connections.size(), 1);
    EXPECT_EQ(connections[0].bytes, kKnockLine);
    EXPECT_EQ(connections[0].end, StreamEnd::EndOfStream);
    EXPECT_TRUE(ctx.events.empty());
}

// Adding multiples of 65536 changes only the bits above the low 16. With a listener on port 40000
// the knock is given 367680, and it must still arrive at 40000.
TEST(TcpKnockLoopback, PortKeepsItsLow16Bits) {
    LoopbackTcpListener listener;
    RecordingContext ctx;
    KnockTcp(listener.port() + 5 * 65536, ctx);
    const auto connections = listener.waitForEnded(1);
    ASSERT_EQ(connections.size(), 1);
    EXPECT_EQ(connections[0].bytes, kKnockLine);
}

TEST(TcpKnockLoopback, LiteralHostsNeedNoLookup) {
    LoopbackTcpListener listener;
    const ScriptedResolver resolver;
    const Events hosts{"127.0.0.1", "LOCALHOST", "localhost", "LocalHost", "127.000.0.001"};
    for (const std::string& host : hosts) {
        RecordingContext ctx(host);
        KnockTcp(listener.port(), ctx, resolver);
        EXPECT_TRUE(ctx.events.empty()) << ToStd(host);
    }
    const auto connections = listener.waitForEnded(hosts.size());
    EXPECT_EQ(connections.size(), hosts.size());
    EXPECT_TRUE(resolver.lookups.empty());
}

TEST(TcpKnockLoopback, ClosedPortShowsAndLogsNothing) {
    const ClosedLoopbackPort closed;
    RecordingContext ctx;
    KnockTcp(closed.port(), ctx);
    EXPECT_TRUE(ctx.events.empty());
}

TEST(TcpKnockLoopback, UnansweredAttemptIsGivenOneMillisecondThenLeavesNoConnectingSocket) {
    const UnansweredLoopbackPort unanswered;
    RecordingContext ctx;
    const auto start = std::chrono::steady_clock::now();
    KnockTcp(unanswered.port(), ctx);
    // Only the lower bound is checked, on a clock that never goes back, so a slow machine cannot
    // make this fail.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1));
    EXPECT_TRUE(ctx.events.empty());
    // A socket still in SYN-SENT would retransmit its SYN; the knock leaves none.
    EXPECT_EQ(ConnectingSocketsTo(unanswered.port(), AF_INET), 0);
}

TEST(TcpKnock, EmptyHostAndPortZeroSendNothing) {
    const ScriptedResolver resolver;
    struct Case {
        std::string host;
        std::int32_t port;
    };
    // 65536 has zero in its low 16 bits, so it counts as port 0 and is refused like it.
    for (const Case& c : {Case{"", 80}, Case{"no.such.name", 0}, Case{"no.such.name", 65536}, Case{"", 0}}) {
        RecordingContext ctx(c.host);
        KnockTcp(c.port, ctx, resolver);
        EXPECT_TRUE(ctx.events.empty());
    }
    // Refused before the lookup, so nothing left the machine, not even a name query.
    EXPECT_TRUE(resolver.lookups.empty());
}

// The comparison covers the order too: the message box comes first, the log line second.
TEST(TcpKnock, UnknownHostIsShownThenLogged) {
    const ScriptedResolver resolver(EAI_NONAME);
    RecordingContext ctx(std::string("no.such.name"));
    KnockTcp(80, ctx, resolver);
    EXPECT_EQ(ctx.events, kHostNotFoundEvents);
    EXPECT_EQ(resolver.lookups, std::vector<std::string>{"no.such.name"});
}

TEST(TcpKnock, OtherResolverFailuresAreSilent) {
    for (const int code : {EAI_AGAIN, EAI_FAIL, EAI_NODATA, EAI_MEMORY}) {
        const ScriptedResolver resolver(code);
        RecordingContext ctx(std::string("some.name"));
        KnockTcp(80, ctx, resolver);
        EXPECT_TRUE(ctx.events.empty()) << code;
    }
}

// Each of the three knocks has to open a connection of its own and send the whole line, whatever
// the server says first.
TEST(TcpKnockLoopback, LaterKnocksMakeFullAttemptsAfterAGreeting) {
    LoopbackTcpListener listener(std::string("220 welcome\r\n"));
    RecordingContext ctx;
    for (int i = 0; i < 3; ++i) {
        KnockTcp(listener.port(), ctx);
    }
    const auto connections = listener.waitForEnded(3);
    ASSERT_EQ(connections.size(), 3);
    for (const auto& c : connections) {
        EXPECT_EQ(c.bytes, kKnockLine);
    }
    EXPECT_TRUE(ctx.events.empty());
}

TEST(TcpKnockLoopback, NoDescriptorOutlivesAKnock) {
    const ClosedLoopbackPort closed;
    const UnansweredLoopbackPort unanswered;
    const ScriptedResolver resolver;
    // The count is taken once both port helpers exist, so descriptors they hold are in both
    // counts. The knocks that follow cover a refused connection, an unanswered one and a failed
    // lookup, each of which leaves the knock by a different way.
    const int before = OpenDescriptorCount();
    RecordingContext local;
    KnockTcp(closed.port(), local);
    KnockTcp(unanswered.port(), local);
    RecordingContext unknown(std::string("no.such.name"));
    KnockTcp(80, unknown, resolver);
    EXPECT_EQ(OpenDescriptorCount(), before);
}

} // namespace
