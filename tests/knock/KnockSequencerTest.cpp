#include "RecordingEnvironment.h"

#include "common/Text.h"

#include "common/Exception.h"
#include "knock/KnockSequencer.h"

#include <gtest/gtest.h>

#include <optional>

using tarrowin::EConvertError;
using tarrowin::RunKnockCommand;
using namespace tarrowin;
using namespace tarrowin::test;

namespace {

const std::string kHeader = std::string("log:Send to Host:10.0.0.1 Strategy:Port Knocking(PK) ");

struct SequencerCase {
    const char16_t* command;
    bool autoDelay;
    Events events;                   // after the header line, which every "PK" run logs first
    const char16_t* error = nullptr; // the conversion error text that ends the run, if any
};

Events Expected(const SequencerCase& c) {
    return Events{kHeader} + c.events;
}

TEST(KnockSequencer, TokenRules) {
    const SequencerCase cases[] = {
        // The default command: digits of the last token run to the end and it is still knocked.
        {u"PKT37215T37216T37217",
         true,
         {"log:>>tcp:37215", "tcp(37215)", "log:>>AutoDelay:500ms", "sleep(500)", "log:>>tcp:37216",
          "tcp(37216)", "log:>>AutoDelay:500ms", "sleep(500)", "log:>>tcp:37217", "tcp(37217)",
          "log:>>AutoDelay:500ms", "sleep(500)"}},
        {u"PKT1U2", false, {"log:>>tcp:1", "tcp(1)", "log:>>udp:2", "udp(2)"}},
        {u"PKU7", true, {"log:>>udp:7", "udp(7)", "log:>>AutoDelay:500ms", "sleep(500)"}},
        // Exactly three characters: the header only, whatever the third one is.
        {u"PKT", true, {}},
        {u"PK5", true, {}},
        {u"PK ", true, {}},
        // A pause is never followed by the auto delay; a pause of 0 still sleeps.
        {u"PKD250 T1",
         true,
         {"log:>>Delay:250ms", "sleep(250)", "log:>>tcp:1", "tcp(1)", "log:>>AutoDelay:500ms", "sleep(500)"}},
        {u"PKD0,", true, {"log:>>Delay:0ms", "sleep(0)"}},
        // A pause whose digits run to the end is ignored, also with no digits.
        {u"PKT1D300", false, {"log:>>tcp:1", "tcp(1)"}},
        {u"PKT1D", false, {"log:>>tcp:1", "tcp(1)"}},
        {u"PKD1D", false, {"log:>>Delay:1ms", "sleep(1)"}},
        // A token letter at the very end is ignored.
        {u"PKT1U", false, {"log:>>tcp:1", "tcp(1)"}},
        {u"PKT1T", false, {"log:>>tcp:1", "tcp(1)"}},
        // Back to back: the letter that ends one token's digits is a token of its own.
        {u"PKT1U2D3T4",
         false,
         {"log:>>tcp:1", "tcp(1)", "log:>>udp:2", "udp(2)", "log:>>Delay:3ms", "sleep(3)", "log:>>tcp:4",
          "tcp(4)"}},
        // Anything else between tokens is skipped: blanks, punctuation, lower-case letters and their digits.
        {u"PK T1, x9 t5 u6 d7 ;U2", false, {"log:>>tcp:1", "tcp(1)", "log:>>udp:2", "udp(2)"}},
        {u"PK12345", true, {}},
        // Leading zeros are logged as typed and used with their value.
        {u"PKT000080U0009", false, {"log:>>tcp:000080", "tcp(80)", "log:>>udp:0009", "udp(9)"}},
        // Numbers above 65535 go to the knocks unchanged; the largest 32-bit value converts.
        {u"PKT70000U2147483647",
         false,
         {"log:>>tcp:70000", "tcp(70000)", "log:>>udp:2147483647", "udp(2147483647)"}},
        {u"PKD2147483647 ", false, {"log:>>Delay:2147483647ms", "sleep(2147483647)"}},
        // Digits of other scripts are not digits: the number is empty.
        {u"PKT\u0661\u0662", false, {"log:>>tcp:"}, u"'' is not a valid integer value"},
        {u"PKT\uFF11 ", false, {"log:>>tcp:"}, u"'' is not a valid integer value"},
        // Conversion errors: the step's line is logged, the steps before stay done, the rest is not run.
        {u"PKT1 TU2",
         true,
         {"log:>>tcp:1", "tcp(1)", "log:>>AutoDelay:500ms", "sleep(500)", "log:>>tcp:"},
         u"'' is not a valid integer value"},
        {u"PKU T1", false, {"log:>>udp:"}, u"'' is not a valid integer value"},
        {u"PKD T1", false, {"log:>>Delay:ms"}, u"'' is not a valid integer value"},
        {u"PKT2147483648 T1", false, {"log:>>tcp:2147483648"}, u"'2147483648' is not a valid integer value"},
        {u"PKT99999999999999999999",
         false,
         {"log:>>tcp:99999999999999999999"},
         u"'99999999999999999999' is not a valid integer value"},
        {u"PKD2147483648x",
         false,
         {"log:>>Delay:2147483648ms"},
         u"'2147483648' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        const std::string command = Utf8(c.command);
        SCOPED_TRACE(ToStd(command));
        RecordingEnvironment env(c.autoDelay);
        std::optional<std::string> error;
        try {
            RunKnockCommand(tarrowin::Utf16(command), env);
        } catch (const EConvertError& e) {
            error = tarrowin::Utf8(e.message());
        }
        EXPECT_EQ(env.events, Expected(c));
        if (c.error) {
            EXPECT_EQ(error, Utf8(c.error));
        } else {
            EXPECT_FALSE(error.has_value()) << *error;
        }
    }
}

TEST(KnockSequencer, ShortCommandsAskForMoreParams) {
    for (const std::string& command : {std::string(), std::string("P"), std::string("PK")}) {
        RecordingEnvironment env;
        RunKnockCommand(tarrowin::Utf16(command), env);
        EXPECT_EQ(env.events, Events{"box:Need more params"});
    }
}

TEST(KnockSequencer, OtherPrefixesDoNothing) {
    for (const char16_t* command : {u"pkT1", u"Pk T1", u" PKT1", u"PBP1D2", u"XXT1", u"KPT1"}) {
        RecordingEnvironment env;
        RunKnockCommand(command, env);
        EXPECT_TRUE(env.events.empty()) << tarrowin::Utf8(command);
    }
}

TEST(KnockSequencer, HeaderShowsTheHostUnchanged) {
    for (const std::string& host : {std::string(), std::string(" my host "), std::string("h\u00f6st")}) {
        RecordingEnvironment env(false, host);
        RunKnockCommand(u"PK ", env);
        EXPECT_EQ(env.events, Events{"log:Send to Host:" + host + " Strategy:Port Knocking(PK) "});
    }
}

// The switch is read at each knock, so a change during a run applies from the next knock on.
TEST(KnockSequencer, AutoDelayIsReadAtEachKnock) {
    class TogglingEnvironment : public RecordingEnvironment {
    public:
        bool autoDelay() override { return (++reads_ % 2) == 1; }

    private:
        int reads_ = 0;
    } env;
    RunKnockCommand(u"PKT1T2T3", env);
    EXPECT_EQ(env.events,
              (Events{kHeader, "log:>>tcp:1", "tcp(1)", "log:>>AutoDelay:500ms", "sleep(500)", "log:>>tcp:2",
                      "tcp(2)", "log:>>tcp:3", "tcp(3)", "log:>>AutoDelay:500ms", "sleep(500)"}));
}

// A run that a door wait follows: the last knock has no automatic pause, everything else stays.
TEST(KnockSequencer, NoAutoDelayAfterTheLastKnockWhenTheEnvironmentSaysSo) {
    class DoorWaitEnvironment : public RecordingEnvironment {
    public:
        bool autoDelayAfterLastKnock() override { return false; }
    };
    const SequencerCase cases[] = {
        {u"PKT1U2T3",
         true,
         {"log:>>tcp:1", "tcp(1)", "log:>>AutoDelay:500ms", "sleep(500)", "log:>>udp:2", "udp(2)",
          "log:>>AutoDelay:500ms", "sleep(500)", "log:>>tcp:3", "tcp(3)"}},
        {u"PKU7", true, {"log:>>udp:7", "udp(7)"}},
        // An explicit pause after the last knock is still carried out.
        {u"PKT1T2D300 ",
         true,
         {"log:>>tcp:1", "tcp(1)", "log:>>AutoDelay:500ms", "sleep(500)", "log:>>tcp:2", "tcp(2)",
          "log:>>Delay:300ms", "sleep(300)"}},
        // A token letter at the very end is no knock: the one before it is the last.
        {u"PKT1T2U",
         true,
         {"log:>>tcp:1", "tcp(1)", "log:>>AutoDelay:500ms", "sleep(500)", "log:>>tcp:2", "tcp(2)"}},
        {u"PKT1U2", false, {"log:>>tcp:1", "tcp(1)", "log:>>udp:2", "udp(2)"}},
    };
    for (const SequencerCase& c : cases) {
        SCOPED_TRACE(Utf8(c.command));
        DoorWaitEnvironment env;
        env.setAutoDelay(c.autoDelay);
        RunKnockCommand(c.command, env);
        EXPECT_EQ(env.events, Expected(c));
    }
}

TEST(KnockSequencer, CancellationFromTheEnvironmentEndsTheRun) {
    class CancellingEnvironment : public RecordingEnvironment {
    public:
        void sleepMs(std::int32_t ms) override {
            RecordingEnvironment::sleepMs(ms);
            throw tarrowin::KnockCancelled{};
        }
    } env;
    EXPECT_THROW(RunKnockCommand(u"PKT1T2", env), tarrowin::KnockCancelled);
    EXPECT_EQ(env.events, (Events{kHeader, "log:>>tcp:1", "tcp(1)", "log:>>AutoDelay:500ms", "sleep(500)"}));
}

} // namespace
