#pragma once

#include "common/Text.h"

#include <algorithm>
#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tarrowin::test {

// A text as the helpers take it: UTF-8 (a literal), UTF-16, or a text type that gives its UTF-16
// form (Qt's, in the window's tests), so that every suite can pass what it holds.
struct AnyText {
    std::u16string value;

    AnyText(const char* utf8) : value(Utf16(utf8)) {}
    AnyText(const std::string& utf8) : value(Utf16(utf8)) {}
    AnyText(const char16_t* text) : value(text) {}
    AnyText(std::u16string_view text) : value(text) {}
    AnyText(const std::u16string& text) : value(text) {}
    template <class Text>
    requires requires(const Text& text) {
        { text.toStdU16String() } -> std::same_as<std::u16string>;
    }
    AnyText(const Text& text) : value(text.toStdU16String()) {}

    operator std::u16string_view() const { return value; }
};

// Recorded events or other texts, each in UTF-8.
using Events = std::vector<std::string>;

// Lines given as texts of any of those kinds.
inline TextList Lines(std::initializer_list<AnyText> lines) {
    TextList out;
    for (const AnyText& line : lines)
        out.push_back(line.value);
    return out;
}

// The last count characters (all of a shorter text).
template <typename Text> Text Right(const Text& text, std::size_t count) {
    return count >= text.size() ? text : text.substr(text.size() - count);
}

// Whether a text holds a part (or a character), or a list an element.
template <typename Text, typename Part> bool Contains(const Text& text, const Part& part) {
    if constexpr (requires { text.find(part); })
        return text.find(part) != Text::npos;
    else
        return std::find(text.begin(), text.end(), part) != text.end();
}

inline bool Contains(const std::u16string& text, const char* utf8) {
    return text.find(Utf16(utf8)) != std::u16string::npos;
}

// For messages: a text as UTF-8.
inline std::string ToStd(std::u16string_view text) {
    return Utf8(text);
}
inline std::string ToStd(std::string_view text) {
    return std::string(text);
}

// An ASCII text as bytes, and bytes with a to z in upper case.
inline std::string ToLatin1(std::u16string_view text) {
    return std::string(text.begin(), text.end());
}
inline std::string ToUpper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// text with every from replaced by to.
inline std::string Replaced(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != text.npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// A text's code units as bytes, big or little end first.
inline std::string Utf16Bytes(std::u16string_view text, bool bigEndian) {
    std::string bytes;
    for (const char16_t c : text) {
        const char high = static_cast<char>(c >> 8), low = static_cast<char>(c & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

// The bytes written in hexadecimal digits (either case); the hexadecimal form in lower case.
std::string HexBytes(std::string_view hex);
std::string ToHexLower(std::string_view bytes);
// Base64 (RFC 4648, "=" padding unless asked otherwise) and back; the decoding skips what is no
// Base64 digit.
std::string ToBase64(std::string_view bytes, bool padding = true);
std::string FromBase64(std::string_view text);

// The texts with separator between them.
std::string JoinText(const std::vector<std::string>& texts, std::string_view separator);

// One list after the other.
template <typename T> std::vector<T> operator+(std::vector<T> first, const std::vector<T>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// text, count times over.
template <typename Text> Text Repeated(const Text& text, std::size_t count) {
    Text out;
    out.reserve(text.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        out += text;
    return out;
}

} // namespace tarrowin::test
