/*
 * Checks that a UDP knock sends the local time as text to a loopback receiver, and how failures
 * show. Only an unknown host leaves events in the context; the other failures tried here leave
 * none. Lookups go through a scripted resolver where a test needs a certain failure or a record of
 * the names asked for.
 */
#include "KnockTestHelpers.h"
#include "common/Text.h"
#include "knock/TimeText.h"
#include "support/LoopbackUdpReceiver.h"

#include <gtest/gtest.h>

using namespace tarrowin;
using namespace tarrowin::test;

namespace {

TEST(UdpKnockLoopback, ReceiverGetsTheLocalTimeText) {
    LoopbackUdpReceiver receiver;
    RecordingContext ctx;
    // The time is read on both sides of the knock, so a second that passes in between, such as
    // 13:05:09 to 13:05:10, still matches one of the two.
    const std::string before = AsciiBytes(LocalTimeText());
    KnockUdp(receiver.port(), ctx);
    const std::string after = AsciiBytes(LocalTimeText());
    const auto datagram = receiver.receive();
    ASSERT_TRUE(datagram.has_value());
    // The clock may tick over between the readings.
    EXPECT_TRUE(datagram->payload == before || datagram->payload == after) << ToStd(datagram->payload);
    EXPECT_FALSE(datagram->payload.empty());
    EXPECT_TRUE(ctx.events.empty());
}

// With 196608 added, the low 16 bits are still the receiver's port.
TEST(UdpKnockLoopback, PortKeepsItsLow16Bits) {
    LoopbackUdpReceiver receiver;
    RecordingContext ctx(std::string("LocalHost"));
    KnockUdp(receiver.port() + 3 * 65536, ctx);
    EXPECT_TRUE(receiver.receive().has_value());
}

TEST(UdpKnockLoopback, EachKnockHasASocketOfItsOwnAndClosesIt) {
    LoopbackUdpReceiver receiver;
    const ScriptedResolver resolver;
    // Taken after the receiver is open, so that its own descriptor is in both counts.
    const int before = OpenDescriptorCount();
    RecordingContext ctx;
    KnockUdp(receiver.port(), ctx, resolver);
    KnockUdp(receiver.port(), ctx, resolver);
    RecordingContext unknown(std::string("no.such.name"));
    KnockUdp(receiver.port(), unknown, resolver);
    EXPECT_EQ(OpenDescriptorCount(), before);
    EXPECT_TRUE(receiver.receive().has_value());
    EXPECT_TRUE(receiver.receive().has_value());
    // The two knocks to the loopback host asked the resolver nothing; only the unknown name
    // reached it.
    EXPECT_TRUE(resolver.lookups == std::vector<std::string>{"no.such.name"});
}

TEST(UdpKnock, UnknownHostIsShownThenLogged) {
    const ScriptedResolver resolver(EAI_NONAME);
    RecordingContext ctx(std::string("no.such.name"));
    KnockUdp(9, ctx, resolver);
    EXPECT_EQ(ctx.events, kHostNotFoundEvents);
}

TEST(UdpKnockLoopback, OtherFailuresAreSilent) {
    for (const int code : {EAI_AGAIN, EAI_FAIL, EAI_NODATA}) {
        const ScriptedResolver resolver(code);
        RecordingContext ctx(std::string("some.name"));
        KnockUdp(9, ctx, resolver);
        EXPECT_TRUE(ctx.events.empty()) << code;
    }
    // Port 0 is handed to the system, which refuses it; that too is silent.
    RecordingContext ctx;
    // The low 16 bits of 65536 are zero, which makes this a knock on port 0.
    KnockUdp(65536, ctx);
    EXPECT_TRUE(ctx.events.empty());
}

} // namespace
