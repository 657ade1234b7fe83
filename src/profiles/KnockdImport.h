#pragma once

#include "profiles/ProfileList.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrowin {

// One door of a knock daemon's configuration: the profile that knocks it, or why there is none.
struct KnockdDoor {
    std::u16string name;                // the section name
    std::optional<TProfileEntry> entry; // name, host (the given one, or the door's Target), "PK" command
    std::u16string skipped;             // why no connection attempt can open the door
};

// The text of a door's One_Time_Sequences file, given its path as the configuration writes it.
// Throws Exception with the reason when it cannot be read.
using SequenceFileReader = std::function<std::u16string(std::u16string_view path)>;

// Reads a knock daemon configuration in its documented format: sections "[name]" ("[options]"
// holds global settings), "key = value" lines with keys in any case, "#" comment lines. Each door
// becomes a profile whose command is "PK" followed by a T or U token per port of its Sequence, in
// order; a door with One_Time_Sequences gets a one-time command ("PKO", OneTimeSequences.h) of the
// sequences of that file that are not used yet (the daemon comments out each one it took).
// Doors are skipped when a plain connection attempt cannot open them: TCPFlags that a SYN alone
// does not satisfy, no usable sequence, or a sequence file that cannot be read.
std::vector<KnockdDoor> ImportKnockdDoors(std::u16string_view configText, std::u16string_view host,
                                          const SequenceFileReader& readSequences);

// The sequences of a One_Time_Sequences file as tokens ("T7000U8000"), in order: one per line in
// the Sequence format, "#" lines (used ones) and blank lines skipped. Nothing when a line is not a
// sequence; then bad holds its number.
std::optional<std::vector<std::u16string>> ParseKnockdSequenceFile(std::u16string_view text, bool& hasTcp,
                                                                   std::size_t& bad);

} // namespace tarrowin
