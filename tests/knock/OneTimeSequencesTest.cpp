#include "knock/KnockSequencer.h"
#include "knock/OneTimeSequences.h"
#include "RecordingEnvironment.h"

#include <gtest/gtest.h>

#include <optional>

using namespace tarrowin;
using namespace tarrowin::test;

namespace {

// Each stored command as a knock takes from it (with and without a door wait to settle it), and
// the settling of what it took; or the error of a malformed one.
TEST(OneTimeSequences, ParseTakeAndSettle) {
    const struct {
        const char16_t* stored;
        const char16_t* error;          // the error text, for a malformed command
        const char16_t* sent;           // the sequence a knock sends; null: none is left
        const char16_t* taken;          // stored from when it is taken, with a door wait to come
        const char16_t* usedAtOnce;     // ... without one
        const char16_t* openedAfter;    // after a door wait that saw the door open
        const char16_t* closedAfter;    // ... closed
    } cases[] = {
        {u"PKO/T7000U8000T9000/T7001", nullptr, u"T7000U8000T9000", u"PKO/*T7000U8000T9000/T7001",
         u"PKO/T7001", u"PKO/T7001", u"PKO/T7000U8000T9000/T7001"},
        // Blanks and commas between tokens go; pauses stay in their sequence.
        {u"PKO/ T1, U2 D300 T4 /T5", nullptr, u"T1U2D300T4", u"PKO/*T1U2D300T4/T5", u"PKO/T5", u"PKO/T5",
         u"PKO/T1U2D300T4/T5"},
        // A sequence left taken (a crash, or a knock without a door wait) may have opened the door:
        // it is dropped unsent.
        {u"PKO/*T1/T2/T3", nullptr, u"T2", u"PKO/*T2/T3", u"PKO/T3", u"PKO/T3", u"PKO/T2/T3"},
        {u"PKO/*T1/T2", nullptr, u"T2", u"PKO/*T2", u"PKO", u"PKO", u"PKO/T2"},
        // None left, a taken one included: nothing to send.
        {u"PKO", nullptr, nullptr, u"PKO", u"PKO", u"PKO", u"PKO"},
        {u"PKO/*T1", nullptr, nullptr, u"PKO", u"PKO", u"PKO", u"PKO"},
        {u"PKOT1", u"in a one-time command, each sequence starts with '/'"},
        {u"PKO/", u"one-time sequence 1: it holds no T or U knock"},
        {u"PKO/T1//T2", u"one-time sequence 2: it holds no T or U knock"},
        {u"PKO/D100", u"one-time sequence 1: it holds no T or U knock"},
        {u"PKO/T1/*T2", u"one-time sequence 2: only the first sequence can be marked taken ('*')"},
        {u"PKO/T1/T2x", u"one-time sequence 2: 'x' is not a T, U or D token"},
        {u"PKO/t1", u"one-time sequence 1: 't' is not a T, U or D token"},
        {u"PKO/T", u"one-time sequence 1: 'T' needs a number from 1 to 65535"},
        {u"PKO/T0", u"one-time sequence 1: 'T0' needs a number from 1 to 65535"},
        {u"PKO/U65536", u"one-time sequence 1: 'U65536' needs a number from 1 to 65535"},
        {u"PKO/T1D2147483648", u"one-time sequence 1: 'D2147483648' needs a number from 0 to 2147483647"},
        {u"PKO/T65535D2147483647", nullptr, u"T65535D2147483647", u"PKO/*T65535D2147483647", u"PKO", u"PKO",
         u"PKO/T65535D2147483647"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.stored));
        if (c.error) {
            try {
                ParseOneTimeCommand(c.stored);
                ADD_FAILURE() << "no error";
            } catch (const OneTimeCommandError& e) {
                EXPECT_EQ(e.message(), c.error);
            }
            EXPECT_THROW(CheckKnockCommand(c.stored), OneTimeCommandError);
            continue;
        }
        const OneTimeTake take = TakeOneTimeSequence(c.stored, false);
        EXPECT_EQ(take.sequence, c.sent ? std::optional<std::u16string>(c.sent) : std::nullopt);
        EXPECT_EQ(take.command, c.taken);
        EXPECT_EQ(TakeOneTimeSequence(c.stored, true).command, c.usedAtOnce);
        const std::u16string sent = take.sequence.value_or(u"");
        EXPECT_EQ(SettleOneTimeSequence(take.command, sent, true), c.openedAfter);
        EXPECT_EQ(SettleOneTimeSequence(take.command, sent, false), c.closedAfter);
        // A settling of a sequence that is not the one taken changes nothing: another knock
        // took the door's next one meanwhile.
        EXPECT_EQ(SettleOneTimeSequence(take.command, u"T9", true), take.command);
    }
}

// A one-time command is never run as it stands: each knock must take its sequence in the file.
// A door imported again keeps none of what this client may have spent.
TEST(OneTimeSequences, AnImportAgainBringsBackNothingSpent) {
    const struct {
        const char16_t* old;
        const char16_t* imported;
        const char16_t* merged;
    } cases[] = {
        {u"PKO/T3/T4", u"PKO/T1/T2/T3/T4", u"PKO/T3/T4"},   // a copy older than two knocks
        {u"PKO/*T3/T4", u"PKO/T1/T2/T3/T4", u"PKO/T4"},     // the taken one may have been accepted
        {u"PKO/*T3/T4", u"PKO/T4/T5", u"PKO/T4/T5"},        // the server's file has moved on
        {u"PKO/*T3/T4", u"PKO/T3/T4", u"PKO/T4"},
        {u"PKO", u"PKO/T5/T6", u"PKO/T5/T6"},               // new sequences for a spent door
        {u"PKO/T9", u"PKO/T1/T2", u"PKO/T1/T2"},            // a new file of other sequences
        {u"PKO/T1 /x", u"PKO/T1/T2", u"PKO/T1/T2"},         // an old entry that no longer reads
    };
    for (const auto& c : cases)
        EXPECT_EQ(MergeOneTimeImport(c.old, c.imported), std::u16string(c.merged))
            << std::string(c.old, c.old + std::char_traits<char16_t>::length(c.old));
}

TEST(OneTimeSequences, SequencerRefusesTheStoredCommand) {
    RecordingEnvironment env;
    EXPECT_THROW(RunKnockCommand(u"PKO/T7000/T7001", env), OneTimeCommandError);
    EXPECT_TRUE(env.events.empty());
    EXPECT_NO_THROW(CheckKnockCommand(u"PKO/T7000/T7001"));
}

} // namespace
