/*
 * Parses a one-time command into its sequences and a taken mark, edits that list and writes it
 * back as text, keeping no state between calls. A knock takes a sequence, stores the returned
 * command, sends, and settles the sequence once its fate is known. Settling and merging find a
 * sequence by comparing its text, so both rely on the parser having removed blanks and commas.
 */
#include "knock/OneTimeSequences.h"

#include "common/Text.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tarrowin {

namespace {

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// Takes a zero-based index; the text counts sequences from 1.
OneTimeCommandError Malformed(std::size_t index, std::u16string_view why) {
    return OneTimeCommandError(u"one-time sequence " + Number(static_cast<std::int64_t>(index + 1)) + u": " +
                               std::u16string(why));
}

// Checks one sequence's tokens: ports 1 to 65535, pauses up to the largest 32-bit value, at least
// one knock; returns them without blanks and commas.
std::u16string CheckedSequence(std::u16string_view text, std::size_t index) {
    std::u16string tokens;
    bool knocks = false;
    for (std::size_t p = 0; p < text.size();) {
        const char16_t letter = text[p];
        if (letter == u' ' || letter == u',') {
            ++p;
            continue;
        }
        if (letter != u'T' && letter != u'U' && letter != u'D')
            throw Malformed(index, u"'" + std::u16string(1, letter) + u"' is not a T, U or D token");
        std::size_t q = p + 1;
        std::int64_t value = 0;
        while (q < text.size() && IsDigit(text[q])) {
            // The cap of 2^40 stops a long digit run from overflowing, yet lies above both maxima,
            // so such a number is still refused below.
            value = std::min<std::int64_t>(value * 10 + (text[q] - u'0'), std::int64_t(1) << 40);
            ++q;
        }
        const std::u16string_view digits = text.substr(p + 1, q - p - 1);
        const std::int64_t max = letter == u'D' ? std::numeric_limits<std::int32_t>::max() : 65535;
        const std::int64_t min = letter == u'D' ? 0 : 1;
        if (digits.empty() || value < min || value > max)
            throw Malformed(index, u"'" + std::u16string(text.substr(p, q - p)) + u"' needs a number from " +
                                       Number(min) + u" to " + Number(max));
        knocks = knocks || letter != u'D';
        // Digits are copied as written: "T07000" and "T7000" are the same port but compare as
        // different sequences.
        tokens += text.substr(p, q - p);
        p = q;
    }
    if (!knocks)
        throw Malformed(index, u"it holds no T or U knock");
    return tokens;
}

} // namespace

OneTimeSequences ParseOneTimeCommand(std::u16string_view command) {
    if (!IsOneTimeCommand(command))
        throw OneTimeCommandError(u"a one-time command starts with " + std::u16string(OneTimePrefix));
    OneTimeSequences parsed;
    const std::u16string_view body = command.substr(OneTimePrefix.size());
    if (body.empty())
        return parsed;
    if (body.front() != u'/')
        throw OneTimeCommandError(u"in a one-time command, each sequence starts with '/'");
    for (std::u16string_view part : Split(body.substr(1), u'/')) {
        const std::size_t index = parsed.sequences.size();
        if (part.starts_with(u'*')) {
            if (index != 0)
                throw Malformed(index, u"only the first sequence can be marked taken ('*')");
            // Set only for index 0, just before that sequence is stored, so a parsed command with
            // firstTaken has at least one sequence.
            parsed.firstTaken = true;
            part.remove_prefix(1);
        }
        parsed.sequences.push_back(CheckedSequence(part, index));
    }
    return parsed;
}

std::u16string MakeOneTimeCommand(const OneTimeSequences& sequences) {
    std::u16string command(OneTimePrefix);
    for (std::size_t i = 0; i < sequences.sequences.size(); ++i)
        command += (i == 0 && sequences.firstTaken ? u"/*" : u"/") + sequences.sequences[i];
    return command;
}

OneTimeTake TakeOneTimeSequence(std::u16string_view command, bool usedAtOnce) {
    OneTimeSequences parsed = ParseOneTimeCommand(command);
    auto& sequences = parsed.sequences;
    if (parsed.firstTaken)
        sequences.erase(sequences.begin());
    parsed.firstTaken = false;
    if (sequences.empty())
        return {MakeOneTimeCommand(parsed), std::nullopt};
    std::u16string next = sequences.front();
    if (usedAtOnce)
        sequences.erase(sequences.begin());
    else
        parsed.firstTaken = true;
    return {MakeOneTimeCommand(parsed), std::move(next)};
}

std::u16string SettleOneTimeSequence(std::u16string_view command, std::u16string_view sequence, bool opened) {
    OneTimeSequences parsed = ParseOneTimeCommand(command);
    // The mark is tested first, which guarantees that front() exists.
    if (!parsed.firstTaken || parsed.sequences.front() != sequence)
        return std::u16string(command);
    // Cleared even when the sequence is erased, or the one after it would be written as taken.
    parsed.firstTaken = false;
    if (opened)
        parsed.sequences.erase(parsed.sequences.begin());
    return MakeOneTimeCommand(parsed);
}

std::u16string MergeOneTimeImport(std::u16string_view oldCommand, std::u16string_view newCommand) {
    OneTimeSequences fresh = ParseOneTimeCommand(newCommand);
    OneTimeSequences old;
    try {
        old = ParseOneTimeCommand(oldCommand);
    } catch (const OneTimeCommandError&) {
        // An old command that does not parse, a plain "PK" one included, gives nothing to compare,
        // so no new sequence is dropped.
        return MakeOneTimeCommand(fresh);
    }
    const auto at = [&fresh](const std::u16string& sequence) {
        return std::find(fresh.sequences.begin(), fresh.sequences.end(), sequence);
    };
    auto cut = fresh.sequences.begin();
    if (old.firstTaken) {
        // Spent, or not: it is never sent again; neither is any before it.
        if (const auto spent = at(old.sequences.front()); spent != fresh.sequences.end())
            cut = spent + 1;
        old.sequences.erase(old.sequences.begin());
    }
    // Moves cut forward only, so a match earlier in the list cannot bring back what the taken
    // sequence ruled out.
    if (!old.sequences.empty())
        if (const auto first = at(old.sequences.front()); first != fresh.sequences.end() && first > cut)
            cut = first;
    fresh.sequences.erase(fresh.sequences.begin(), cut);
    fresh.firstTaken = false;
    return MakeOneTimeCommand(fresh);
}

} // namespace tarrowin
