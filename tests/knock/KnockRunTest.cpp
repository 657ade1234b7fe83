#include "KnockTestHelpers.h"
#include "knock/KnockSequencer.h"
#include "support/LoopbackTcpListener.h"
#include "support/LoopbackUdpReceiver.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace tarrowin;
using namespace tarrowin::test;

namespace {

QString Header(const QString& host) {
    return "log:Send to Host:" + host + " Strategy:Port Knocking(PK) ";
}

TEST(KnockRunLoopback, DefaultCommandWithAutoDelayWritesSevenLinesAndTakesAtLeastOneAndAHalfSeconds) {
    RecordingNetworkEnvironment env(QStringLiteral("127.0.0.1"), true);
    const auto start = std::chrono::steady_clock::now();
    RunKnockCommand(u"PKT37215T37216T37217", env);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(env.events,
              (QStringList{Header("127.0.0.1"), "log:>>tcp:37215", "log:>>AutoDelay:500ms", "log:>>tcp:37216",
                           "log:>>AutoDelay:500ms", "log:>>tcp:37217", "log:>>AutoDelay:500ms"}));
    EXPECT_GE(elapsed, std::chrono::milliseconds(1500));
}

TEST(KnockRun, UnknownHostIsReportedForEveryKnockAndTheRunGoesOn) {
    const ScriptedResolver resolver(EAI_NONAME);
    RecordingNetworkEnvironment env(QStringLiteral("no.such.name"), false, resolver);
    RunKnockCommand(u"PKT1U2T3D0 ", env);
    QStringList expected{Header("no.such.name")};
    expected << "log:>>tcp:1" << kHostNotFoundEvents << "log:>>udp:2" << kHostNotFoundEvents << "log:>>tcp:3"
             << kHostNotFoundEvents << "log:>>Delay:0ms";
    EXPECT_EQ(env.events, expected);
    EXPECT_EQ(resolver.lookups.size(), 3); // looked up again at every knock
}

TEST(KnockRunLoopback, RefusedPortBetweenTwoKnocksDoesNotStopTheRun) {
    LoopbackTcpListener listener;
    const ClosedLoopbackPort closed;
    LoopbackUdpReceiver receiver;
    RecordingNetworkEnvironment env(QStringLiteral("127.0.0.1"), false);
    RunKnockCommand(
        CoreText(
            QStringLiteral("PKT%1T%2T%1U%3").arg(listener.port()).arg(closed.port()).arg(receiver.port())),
        env);
    const auto connections = listener.waitForEnded(2);
    ASSERT_EQ(connections.size(), 2);
    for (const auto& c : connections) {
        EXPECT_EQ(c.bytes, QByteArray("kljkllkl\r\n"));
        EXPECT_EQ(c.end, StreamEnd::EndOfStream);
    }
    EXPECT_TRUE(receiver.receive().has_value());
    EXPECT_EQ(env.events.size(), 5); // the header and four step lines, nothing else
}

TEST(KnockRun, PausesSleepTheirLength) {
    RecordingNetworkEnvironment env(QStringLiteral("127.0.0.1"), false);
    const auto start = std::chrono::steady_clock::now();
    RunKnockCommand(u"PKD300 D0 ", env);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(env.events, (QStringList{Header("127.0.0.1"), "log:>>Delay:300ms", "log:>>Delay:0ms"}));
}

} // namespace
