/*
 * Converts between UTF-8, UTF-16, Latin-1 and ASCII, and gives small text helpers for trimming,
 * case folding, splitting, joining and numbers. UTF-8 decoding goes through DecodeOne, which
 * checks one sequence at a time; the strict callers give up at the first invalid one, while
 * DecodeUtf8To replaces a byte and goes on. The decoders that write to a raw pointer do no bounds
 * check and need room for one unit per input byte.
 */
#include "common/Text.h"

#include "common/Ascii.h"

#include <cstdint>

namespace tarrowin {

namespace {

// The code point of one UTF-8 sequence at text[i], advancing i past it; nothing when it is invalid
// (i then stands on its first byte).
std::optional<char32_t> DecodeOne(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    int length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    // A sequence cut off by the end of the text is invalid; this check also keeps the reads below
    // in bounds.
    if (i + static_cast<std::size_t>(length) > text.size())
        return std::nullopt;
    for (int k = 1; k < length; ++k) {
        if ((byte(i + static_cast<std::size_t>(k)) & 0xC0) != 0x80)
            return std::nullopt;
        // Each continuation byte adds six bits: C3 A9 starts with 3 and gives (3 << 6) | 0x29 =
        // U+00E9.
        value = (value << 6) | (byte(i + static_cast<std::size_t>(k)) & 0x3F);
    }
    // The minimum rejects overlong forms, such as C0 80 for U+0000. Surrogates and values above
    // U+10FFFF are not valid in UTF-8 either.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    i += static_cast<std::size_t>(length);
    return value;
}

void Append(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        // Two surrogates carry the 20 bits left after the subtraction: U+1F600 leaves F600, which
        // splits into D83D and DE00.
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

} // namespace

std::optional<std::u16string> FromUtf8(std::string_view utf8) {
    std::u16string out;
    // Enough for the whole result: one unit comes from one to three bytes, and two units from
    // four.
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const std::optional<char32_t> c = DecodeOne(utf8, i);
        if (!c)
            return std::nullopt;
        Append(out, *c);
    }
    return out;
}

std::u16string Utf16(std::string_view utf8) {
    std::u16string out(utf8.size(), u'\0');
    out.resize(DecodeUtf8To(utf8, out.data()));
    return out;
}

namespace {

char16_t* Put(char16_t* out, char32_t c) {
    if (c < 0x10000) {
        *out++ = static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        *out++ = static_cast<char16_t>(0xD800 + (c >> 10));
        *out++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
    return out;
}

} // namespace

std::size_t DecodeUtf8To(std::string_view utf8, char16_t* out) {
    char16_t* const begin = out;
    for (std::size_t i = 0; i < utf8.size();) {
        if (const std::optional<char32_t> c = DecodeOne(utf8, i)) {
            out = Put(out, *c);
        } else {
            *out++ = u'\uFFFD';
            // Only the one byte is skipped, so decoding resumes at the next: E2 82 41 gives U+FFFD
            // twice and then A.
            ++i;
        }
    }
    return static_cast<std::size_t>(out - begin);
}

std::optional<std::size_t> DecodeUtf8StrictTo(std::string_view utf8, char16_t* out) {
    char16_t* const begin = out;
    for (std::size_t i = 0; i < utf8.size();) {
        const std::optional<char32_t> c = DecodeOne(utf8, i);
        // Units decoded before the failure are already in out, so the buffer counts as written
        // even when nothing is returned.
        if (!c)
            return std::nullopt;
        out = Put(out, *c);
    }
    return static_cast<std::size_t>(out - begin);
}

std::string Utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Joins a pair and steps over its second half: D83D DE00 gives 0x10000 + (0x3D << 10)
            // + 0x200 = U+1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            out += '?';
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string Latin1(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    // Each byte becomes the unit of the same value; the unsigned cast keeps E9 from turning into
    // FFE9 where char is signed.
    for (const char c : text)
        out += static_cast<char16_t>(static_cast<unsigned char>(c));
    return out;
}

std::u16string Number(std::int64_t value) {
    return Latin1(std::to_string(value));
}

bool IsAscii(std::u16string_view text) {
    for (const char16_t c : text)
        if (c > 0x7F)
            return false;
    return true;
}

std::u16string FoldLineBreaks(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // CR LF counts as one break, so CR CR LF gives two line feeds.
        if (text[i] == u'\r') {
            out += u'\n';
            if (i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string AsciiBytes(std::u16string_view text) {
    std::string bytes(text.size(), '\0');
    FoldToAscii(text, bytes.data());
    return bytes;
}

bool IsSpace(char16_t c) noexcept {
    return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::u16string_view Trimmed(std::u16string_view text) noexcept {
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// Only A to Z and U+212A, the Kelvin sign, change; other letters outside ASCII keep their case,
// and the length stays the same.
std::u16string LowerForKeys(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) {
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        else if (c == 0x212A)
            c = u'k';
    }
    return out;
}

namespace {

char16_t FoldForAscii(char16_t c) noexcept {
    if (c >= u'A' && c <= u'Z')
        return static_cast<char16_t>(c - u'A' + u'a');
    // U+017F, the long s, and the Kelvin sign are the characters outside ASCII whose simple case
    // folding is an ASCII letter.
    if (c == 0x017F)
        return u's';
    if (c == 0x212A)
        return u'k';
    return c;
}

} // namespace

bool EqualsIgnoringCase(std::u16string_view text, std::string_view ascii) noexcept {
    if (text.size() != ascii.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (FoldForAscii(text[i]) != FoldForAscii(static_cast<unsigned char>(ascii[i])))
            return false;
    return true;
}

// With skipEmpty false there is one part more than there are separators: a,,b gives a, an empty
// part and b, and an empty text gives one empty part. With it true, an empty text gives an empty
// list.
TextList Split(std::u16string_view text, char16_t separator, bool skipEmpty) {
    TextList parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        const std::u16string_view part = text.substr(start, end == text.npos ? text.npos : end - start);
        if (!part.empty() || !skipEmpty)
            parts.emplace_back(part);
        if (end == text.npos)
            return parts;
        start = end + 1;
    }
}

std::u16string Join(const TextList& texts, std::u16string_view separator) {
    std::u16string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0)
            out += separator;
        out += texts[i];
    }
    return out;
}

std::optional<int> ParseInt(std::u16string_view text) noexcept {
    text = Trimmed(text);
    bool negative = false;
    if (!text.empty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    std::int64_t value = 0;
    for (const char16_t c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        // 2147483648 passes here so that its negative, the lowest int, can be read; the check
        // after the sign refuses it when positive. Stopping early also keeps value from
        // overflowing 64 bits however many digits follow.
        if (value > std::int64_t(1) << 31)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<int>(value);
}

std::u16string Digits(std::uint64_t value, int base, int width) {
    std::u16string out;
    // Runs at least once, so 0 gives one digit. The table limits base to 16.
    do {
        out.insert(out.begin(), u"0123456789abcdef"[value % static_cast<unsigned>(base)]);
        value /= static_cast<unsigned>(base);
    } while (value != 0);
    // Pads only: 255 in base 16 with width 4 gives 00ff, and a longer number is not cut.
    if (out.size() < static_cast<std::size_t>(width))
        out.insert(0, static_cast<std::size_t>(width) - out.size(), u'0');
    return out;
}

} // namespace tarrowin
