/*
 * Turns the text of a knockd configuration into doors, each with either a ready "PK" profile entry
 * or the reason it has none. The text is first cut into sections of settings, then every section
 * but "options" is converted on its own, so one bad door does not stop the others. A door's ports
 * come from its one-time sequence file, read through the caller's reader, or from its own
 * sequence; both go through the same token parser.
 */
#include "profiles/KnockdImport.h"

#include "common/Exception.h"
#include "knock/OneTimeSequences.h"

#include <algorithm>
#include <map>

namespace tarrowin {

namespace {

// The settings of one section that matter for a knock, keys in lower case.
struct Section {
    std::u16string name;
    std::map<std::u16string, std::u16string> settings;

    bool has(std::u16string_view key) const { return settings.contains(std::u16string(key)); }
    // A missing setting and an empty one both give an empty string; use has() where the difference
    // matters.
    std::u16string value(std::u16string_view key) const {
        const auto found = settings.find(std::u16string(key));
        return found == settings.end() ? std::u16string() : found->second;
    }
};

std::vector<Section> ParseSections(std::u16string_view text) {
    std::vector<Section> sections;
    for (const std::u16string& rawLine : SplitProfileText(text)) {
        const std::u16string_view line = Trimmed(rawLine);
        if (line.empty() || line.starts_with(u'#')) {
            continue;
        }
        if (line.starts_with(u'[') && line.ends_with(u']')) {
            // One character cannot be both brackets, so the line has at least two and size() - 2
            // cannot wrap; "[]" gives an empty name.
            sections.push_back(Section{std::u16string(Trimmed(line.substr(1, line.size() - 2))), {}});
            continue;
        }
        const std::size_t equals = line.find(u'=');
        if (equals == line.npos || sections.empty()) {
            continue; // a flag such as UseSyslog, or a line before any section
        }
        // The first "=" divides the line, so a value may hold more of them. A repeated key keeps
        // its last value.
        sections.back().settings.insert_or_assign(LowerForKeys(Trimmed(line.substr(0, equals))),
                                                  std::u16string(Trimmed(line.substr(equals + 1))));
    }
    return sections;
}

// The tokens of a sequence "7000,8000:udp,9000:tcp" (blanks allowed), or nothing when a port or
// protocol is not one the daemon takes.
std::optional<std::u16string> SequenceTokens(std::u16string_view sequence, bool& hasTcp) {
    // "7000,8000:udp" becomes "T7000U8000". hasTcp is only ever raised, never cleared, so the
    // caller must start it at false; it may be raised even when a later port makes the result
    // nothing.
    std::u16string tokens;
    for (const std::u16string& rawPort : Split(sequence, u',')) {
        const TextList parts = Split(rawPort, u':');
        if (parts.size() > 2) {
            return std::nullopt;
        }
        const std::u16string_view digits = Trimmed(parts.front());
        const bool decimal = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char16_t c) {
            return c >= u'0' && c <= u'9';
        });
        // The cap keeps a long number from wrapping round to a valid port: 70000 runs 7, 70, 700,
        // 7000, 65536 and is refused. Non-digits pass through the loop too, but decimal then
        // rejects the result.
        unsigned port = 0;
        for (const char16_t c : digits)
            port = std::min(port * 10 + unsigned(c - u'0'), 65536u); // past 65535 it is out of range anyway
        if (!decimal || port == 0 || port > 65535) {
            return std::nullopt;
        }
        const std::u16string protocol = parts.size() == 2 ? LowerForKeys(Trimmed(parts.back())) : u"tcp";
        if (protocol != u"tcp" && protocol != u"udp") {
            return std::nullopt;
        }
        hasTcp = hasTcp || protocol == u"tcp";
        tokens += (protocol == u"tcp" ? u'T' : u'U') + Number(port);
    }
    return tokens;
}

// Whether a TCP packet with only SYN set passes the daemon's TCPFlags filter: every flag it asks
// for is SYN, and SYN is not among the ones it excludes with "!".
bool SynAloneSatisfies(std::u16string_view tcpFlags) {
    // "syn,!ack" passes; "syn,ack" fails on ack, and "!syn" fails because SYN is excluded.
    for (const std::u16string& rawFlag : Split(tcpFlags, u',', true)) {
        const std::u16string flag = LowerForKeys(Trimmed(rawFlag));
        if (flag.starts_with(u'!') ? Trimmed(std::u16string_view(flag).substr(1)) == u"syn"
                                   : flag != u"syn") {
            return false;
        }
    }
    return true;
}

// Every early return fills skipped and leaves entry empty; only the last return sets entry.
// One-time sequences win over a plain sequence when a section has both.
KnockdDoor ImportDoor(const Section& section, std::u16string_view host, const SequenceFileReader& read) {
    KnockdDoor door{section.name, std::nullopt, {}};
    bool hasTcp = false;
    std::optional<std::u16string> tokens;
    if (section.has(u"one_time_sequences")) {
        const std::u16string path = section.value(u"one_time_sequences");
        std::u16string text;
        try {
            // An absent reader takes the same path as a failed read, so the door is skipped with a
            // reason.
            if (!read)
                throw Exception(u"no reader was given");
            text = read(path);
        } catch (const Exception& e) {
            door.skipped = u"its one-time sequences cannot be read: " + e.message();
            return door;
        }
        std::size_t bad = 0;
        const auto sequences = ParseKnockdSequenceFile(text, hasTcp, bad);
        if (!sequences) {
            door.skipped = u"line " + Number(static_cast<std::int64_t>(bad)) + u" of its one-time sequences (" +
                           path + u") is not ports 1 to 65535 with tcp or udp";
            return door;
        }
        // Reached when each line was blank or began with "#".
        if (sequences->empty()) {
            door.skipped = u"its one-time sequences (" + path + u") are all used";
            return door;
        }
        // The first two characters are cut because "PK" is put in front of the tokens below.
        tokens = MakeOneTimeCommand({false, *sequences}).substr(2);
    } else if (!section.has(u"sequence")) {
        door.skipped = u"it has no sequence";
        return door;
    } else {
        tokens = SequenceTokens(section.value(u"sequence"), hasTcp);
    }
    // Only the plain sequence can leave tokens empty here, so the message quotes that setting.
    if (!tokens) {
        door.skipped =
            u"its sequence \"" + section.value(u"sequence") + u"\" is not ports 1 to 65535 with tcp or udp";
        return door;
    }
    // A door with UDP ports alone is not held to TCPFlags; with one-time sequences, a single TCP
    // port in any of them is enough to apply the check.
    if (hasTcp && !SynAloneSatisfies(section.value(u"tcpflags"))) {
        door.skipped = u"its TCPFlags \"" + section.value(u"tcpflags") +
                       u"\" are not met by the SYN of a connection attempt";
        return door;
    }
    const std::u16string target = section.value(u"target");
    // The section's own target takes precedence over the host passed in.
    door.entry = TProfileEntry{section.name, target.empty() ? std::u16string(host) : target, u"PK" + *tokens};
    return door;
}

} // namespace

// Skipped doors are returned too, in the order of the file, so the caller can show why.
std::vector<KnockdDoor> ImportKnockdDoors(std::u16string_view configText, std::u16string_view host,
                                          const SequenceFileReader& readSequences) {
    std::vector<KnockdDoor> doors;
    for (const Section& section : ParseSections(configText)) {
        if (!EqualsIgnoringCase(section.name, "options")) {
            doors.push_back(ImportDoor(section, host, readSequences));
        }
    }
    return doors;
}

// Nothing means a malformed line, with its number in bad; an empty list means no sequence was
// found, with bad at 0.
std::optional<std::vector<std::u16string>> ParseKnockdSequenceFile(std::u16string_view text, bool& hasTcp,
                                                                   std::size_t& bad) {
    std::vector<std::u16string> sequences;
    bad = 0;
    for (const std::u16string& rawLine : SplitProfileText(text)) {
        // Counted before blank and comment lines are passed over, so the number matches the file:
        // a comment, "7000" and "7000:icmp" give 3.
        ++bad;
        const std::u16string_view line = Trimmed(rawLine);
        if (line.empty() || line.starts_with(u'#'))
            continue;
        std::optional<std::u16string> tokens = SequenceTokens(line, hasTcp);
        if (!tokens)
            return std::nullopt;
        sequences.push_back(std::move(*tokens));
    }
    bad = 0;
    return sequences;
}

} // namespace tarrowin
