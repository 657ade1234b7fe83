/*
 * Works on the text of a profile list at two levels: a whole text is cut into lines and joined
 * back with CR LF, and a single entry line is cut at its first two ";" or built from its three
 * parts. The entry functions share one search for the delimiters, so the copying parse and the
 * view getters agree on every line. Both the 8-bit and the UTF-16 splitter run the same template.
 */
#include "profiles/ProfileList.h"

namespace tarrowin {

namespace {

constexpr std::size_t npos = std::u16string_view::npos;

// Where the first two ";" of an entry line are; npos for one that is missing.
struct EntryDelimiters {
    std::size_t first;
    std::size_t second;
};

// For "a;b;c;d" this gives 1 and 3; the third ";" is left to the command. When the first is
// missing, the second is not searched for, since npos + 1 would wrap to 0.
EntryDelimiters FindEntryDelimiters(std::u16string_view line) {
    const std::size_t first = line.find(u';');
    return {first, first == npos ? npos : line.find(u';', first + 1)};
}

} // namespace

// A line without ";" gives an entry with all three parts empty, and one with a single ";" gives
// only the name.
TProfileEntry ParseProfileEntry(std::u16string_view line) {
    TProfileEntry entry;
    const auto [first, second] = FindEntryDelimiters(line);
    if (first == npos)
        return entry;
    entry.Name = line.substr(0, first);
    if (second == npos)
        return entry;
    entry.Host = line.substr(first + 1, second - first - 1);
    entry.Command = line.substr(second + 1);
    return entry;
}

std::u16string_view ProfileEntryName(std::u16string_view line) {
    const std::size_t first = FindEntryDelimiters(line).first;
    return first == npos ? std::u16string_view() : line.substr(0, first);
}

// In "ab;cd;e" the delimiters are at 2 and 5, so the host is the 2 characters from 3 on, "cd".
std::u16string_view ProfileEntryHost(std::u16string_view line) {
    const auto [first, second] = FindEntryDelimiters(line);
    return second == npos ? std::u16string_view() : line.substr(first + 1, second - first - 1);
}

std::u16string_view ProfileEntryCommand(std::u16string_view line) {
    const std::size_t second = FindEntryDelimiters(line).second;
    return second == npos ? std::u16string_view() : line.substr(second + 1);
}

// Nothing is escaped: a ";" in name or host would move the cuts when the line is parsed again,
// while one in command is kept.
std::u16string MakeProfileEntry(std::u16string_view name, std::u16string_view host,
                                std::u16string_view command) {
    std::u16string line;
    line.reserve(name.size() + host.size() + command.size() + 2);
    line.append(name).append(u";").append(host).append(u";").append(command);
    return line;
}

namespace {

std::size_t FirstLineBreak(std::u16string_view text) {
    // The length 3 is spelled out because a view made from the bare literal would end before its
    // U+0000.
    return text.find_first_of(std::u16string_view(u"\r\n\0", 3));
}

} // namespace

bool HoldsLineBreak(std::u16string_view text) {
    return FirstLineBreak(text) != npos;
}

std::u16string_view SingleLinePart(std::u16string_view text) {
    const std::size_t end = FirstLineBreak(text);
    return end == npos ? text : text.substr(0, end);
}

std::u16string ProfileText(const TextList& lines) {
    std::u16string text;
    std::size_t size = 0;
    for (const std::u16string& line : lines)
        size += line.size() + 2;
    text.reserve(size);
    for (const std::u16string& line : lines) {
        text += line;
        text += u"\r\n";
    }
    return text;
}

namespace {

template <typename Char>
std::vector<std::basic_string_view<Char>> SplitLines(std::basic_string_view<Char> text) {
    using View = std::basic_string_view<Char>;
    std::vector<View> lines;
    std::size_t end = 0;
    while (end < text.size() && text[end] != Char(0))
        ++end;
    const View body = text.substr(0, end);
    std::size_t start = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const Char c = body[i];
        if (c == Char('\r') || c == Char('\n')) {
            lines.push_back(body.substr(start, i - start));
            // CR LF counts as one break, so "a\r\n\r\nb" gives "a", "" and "b".
            if (c == Char('\r') && i + 1 < body.size() && body[i + 1] == Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    // After a final break start equals the body's size, so no empty last line is added.
    if (start < body.size())
        lines.push_back(body.substr(start));
    return lines;
}

} // namespace

std::vector<std::u16string_view> SplitProfileTextViews(std::u16string_view text) {
    return SplitLines(text);
}

std::vector<std::string_view> SplitProfileTextViews(std::string_view text) {
    return SplitLines(text);
}

TextList SplitProfileText(std::u16string_view text) {
    const std::vector<std::u16string_view> views = SplitProfileTextViews(text);
    return TextList(views.begin(), views.end());
}

} // namespace tarrowin
