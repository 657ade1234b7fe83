#pragma once

#include "profiles/ProfileList.h"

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

// Reads a knock daemon configuration in its documented format: sections "[name]" ("[options]"
// holds global settings), "key = value" lines with keys in any case, "#" comment lines. Each door
// becomes a profile whose command is "PK" followed by a T or U token per port of its Sequence, in
// order. Doors are skipped when a plain connection attempt cannot open them: one-time sequences,
// TCPFlags that a SYN alone does not satisfy, or no usable sequence.
std::vector<KnockdDoor> ImportKnockdDoors(std::u16string_view configText, std::u16string_view host);

} // namespace tarrowin
