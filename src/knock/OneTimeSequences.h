#pragma once

// One-time sequences: a door that takes each of its knock sequences once, in order (knockd's
// One_Time_Sequences). The profile keeps the sequences not known to be used in its command:
//
//   "PKO" then, for each sequence in order, "/" and its T, U and D tokens
//
// e.g. "PKO/T7000U7001T7002/T7100U7101T7102". A "*" after the "/" of the first sequence marks it
// taken: a knock recorded it before sending it and has not yet learnt whether the door took it.
// Blanks and commas may stand between tokens. "PKO" alone is a door with no sequences left.

#include "common/Exception.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrowin {

// A malformed one-time command; a conversion error, as a bad number of a plain command is.
class OneTimeCommandError : public EConvertError {
public:
    using EConvertError::EConvertError;
};

struct OneTimeSequences {
    bool firstTaken = false;
    std::vector<std::u16string> sequences; // each as its tokens: "T7000U7001T7002"
};

inline constexpr std::u16string_view OneTimePrefix = u"PKO";

inline bool IsOneTimeCommand(std::u16string_view command) {
    return command.starts_with(OneTimePrefix);
}

// Throws OneTimeCommandError naming the sequence and what is wrong with it.
OneTimeSequences ParseOneTimeCommand(std::u16string_view command);
std::u16string MakeOneTimeCommand(const OneTimeSequences& sequences);

// A knock's choice: the command to store before anything is sent, and the sequence to send
// (nothing when none is left). A sequence marked taken is dropped unsent: the door may have
// taken it, and a sequence it took is never sent again. The next one is marked taken, or, when
// no door wait will tell its fate (usedAtOnce), dropped too.
struct OneTimeTake {
    std::u16string command;
    std::optional<std::u16string> sequence;
};
OneTimeTake TakeOneTimeSequence(std::u16string_view command, bool usedAtOnce);

// The command once the door wait has told what became of the taken sequence: an open door took
// it (dropped); a closed one still waits for it (no longer marked taken). A command whose first
// sequence is not that one, taken, is returned as it is.
std::u16string SettleOneTimeSequence(std::u16string_view command, std::u16string_view sequence, bool opened);

// A door imported again (newCommand, from its server's file or a copy of it) over the entry that
// holds it (oldCommand): the new sequences, less those this client may have spent. A sequence
// marked taken may have been accepted, and so may every one before it in the server's order; a
// sequence before the old entry's first one left was used. A copy older than the knocks since
// then would otherwise bring them back.
std::u16string MergeOneTimeImport(std::u16string_view oldCommand, std::u16string_view newCommand);

// The plain "PK" command that knocks one sequence.
inline std::u16string OneTimeKnockCommand(std::u16string_view sequence) {
    return u"PK" + std::u16string(sequence);
}

} // namespace tarrowin
