#pragma once

#include "common/Text.h"

#include <string>
#include <string_view>
#include <vector>

namespace tarrowin {

// One parsed entry line: name ";" host ";" command. Only the first two ";" delimit.
struct TProfileEntry {
    std::u16string Name;
    std::u16string Host;
    std::u16string Command;
};

TProfileEntry ParseProfileEntry(std::u16string_view line);
// The name and the host of an entry line as ParseProfileEntry cuts them, as views into the line,
// for a reader that needs no copy of the rest (the command above all).
std::u16string_view ProfileEntryName(std::u16string_view line);
std::u16string_view ProfileEntryHost(std::u16string_view line);
// The command the same way, for a reader that keeps it in an owner of its own (it may hold keys).
std::u16string_view ProfileEntryCommand(std::u16string_view line);

// The stored form of a new entry.
std::u16string MakeProfileEntry(std::u16string_view name, std::u16string_view host,
                                std::u16string_view command);

// Whether a text holds CR, LF or U+0000, which no entry line may hold.
bool HoldsLineBreak(std::u16string_view text);
// The text before its first CR, LF or U+0000, as a view into the text: what a single-line input
// keeps.
std::u16string_view SingleLinePart(std::u16string_view text);

// The text of a list: every line followed by CR LF; the empty list has the empty text.
std::u16string ProfileText(const TextList& lines);

// Cuts a text into lines: CR LF, a lone CR and a lone LF each end a line (LF CR is two breaks);
// no empty line after a final break; a last line without a break is kept; U+0000 ends the text.
TextList SplitProfileText(std::u16string_view text);
// The same cut as views into the text, which must outlive them.
std::vector<std::u16string_view> SplitProfileTextViews(std::u16string_view text);
// The same cut of an 8-bit text.
std::vector<std::string_view> SplitProfileTextViews(std::string_view text);

} // namespace tarrowin
