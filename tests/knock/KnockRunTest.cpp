/*
 * Runs whole knock commands through RunKnockCommand with real sockets and real sleeps, and
 * compares the recorded log and box events. Scripted name failures, a closed port between open
 * ones and explicit pauses show that a failed knock does not end the run and that pauses take
 * their time.
 */
#include "KnockTestHelpers.h"
#include "knock/KnockSequencer.h"
#include "support/LoopbackTcpListener.h"
#include "support/LoopbackUdpReceiver.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace tarrowin;
using namespace tarrowin::test;

namespace {

std::string Header(const std::string& host) {
    return "log:Send to Host:" + host + " Strategy:Port Knocking(PK) ";
}

TEST(KnockRunLoopback, DefaultCommandWithAutoDelayWritesSevenLinesAndTakesAtLeastOneAndAHalfSeconds) {
    RecordingNetworkEnvironment env(std::string("127.0.0.1"), true);
    const auto start = std::chrono::steady_clock::now();
    RunKnockCommand(u"PKT37215T37216T37217", env);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(env.events,
              (Events{Header("127.0.0.1"), "log:>>tcp:37215", "log:>>AutoDelay:500ms", "log:>>tcp:37216",
                      "log:>>AutoDelay:500ms", "log:>>tcp:37217", "log:>>AutoDelay:500ms"}));
    // Three knocks with 500 ms after each, the last included, make 1500 ms. Only the lower bound
    // is checked, as a busy machine may take longer.
    EXPECT_GE(elapsed, std::chrono::milliseconds(1500));
}

TEST(KnockRun, UnknownHostIsReportedForEveryKnockAndTheRunGoesOn) {
    const ScriptedResolver resolver(EAI_NONAME);
    RecordingNetworkEnvironment env(std::string("no.such.name"), false, resolver);
    // The blank after D0 ends its digits; a pause whose digits run to the end of the command is
    // ignored.
    RunKnockCommand(u"PKT1U2T3D0 ", env);
    Events expected{Header("no.such.name")};
    for (const char* step : {"log:>>tcp:1", "log:>>udp:2", "log:>>tcp:3"}) {
        expected.push_back(step);
        // Each failed knock adds its box and log lines right after its own step line.
        expected = expected + kHostNotFoundEvents;
    }
    expected.push_back("log:>>Delay:0ms");
    EXPECT_EQ(env.events, expected);
    EXPECT_EQ(resolver.lookups.size(), 3u); // looked up again at every knock
}

TEST(KnockRunLoopback, RefusedPortBetweenTwoKnocksDoesNotStopTheRun) {
    LoopbackTcpListener listener;
    const ClosedLoopbackPort closed;
    LoopbackUdpReceiver receiver;
    RecordingNetworkEnvironment env(std::string("127.0.0.1"), false);
    RunKnockCommand(Utf16("PKT" + std::to_string(listener.port()) + "T" + std::to_string(closed.port()) +
                          "T" + std::to_string(listener.port()) + "U" + std::to_string(receiver.port())),
                    env);
    const auto connections = listener.waitForEnded(2);
    // Two connections on one listener prove that the knock after the refused port was still sent.
    ASSERT_EQ(connections.size(), 2);
    for (const auto& c : connections) {
        EXPECT_EQ(c.bytes, std::string("kljkllkl\r\n"));
        EXPECT_EQ(c.end, StreamEnd::EndOfStream);
    }
    EXPECT_TRUE(receiver.receive().has_value());
    EXPECT_EQ(env.events.size(), 5); // the header and four step lines, nothing else
}

TEST(KnockRun, PausesSleepTheirLength) {
    RecordingNetworkEnvironment env(std::string("127.0.0.1"), false);
    const auto start = std::chrono::steady_clock::now();
    RunKnockCommand(u"PKD300 D0 ", env);
    // Both pauses are carried out, but D0 adds nothing to the 300 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(env.events, (Events{Header("127.0.0.1"), "log:>>Delay:300ms", "log:>>Delay:0ms"}));
}

} // namespace
