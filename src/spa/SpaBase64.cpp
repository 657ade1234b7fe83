/*
 * Converts bytes to Base64 and back by shifting bits through an unsigned integer. The encoder
 * takes groups of three bytes, then the one or two left over; the decoder gathers six bits a
 * character and gives out a byte whenever it has eight.
 */
#include "spa/SpaBase64.h"

#include "common/Secret.h"

namespace tarrowin {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Sextet(char16_t c) {
    if (c >= u'A' && c <= u'Z')
        return c - u'A';
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 26;
    if (c >= u'0' && c <= u'9')
        return c - u'0' + 52;
    if (c == u'+')
        return 62;
    if (c == u'/')
        return 63;
    return -1;
}

} // namespace

std::string Base64Encode(std::string_view bytes, bool padding) {
    std::string out;
    // Rounded up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    const auto at = [&](std::size_t k) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[k]));
    };
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t left = bytes.size() - i;
    if (left > 0) {
        // One byte left gives two characters, two give three: "M" (0x4D) becomes 0x4D0000, hence
        // "TQ", and "==" with padding.
        const unsigned v = at(i) << 16 | (left == 2 ? at(i + 1) << 8 : 0);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        if (left == 2)
            out += kAlphabet[(v >> 6) & 63];
        if (padding)
            out.append(3 - left, '=');
    }
    return out;
}

std::optional<std::string> DecodeKeyBase64(std::u16string_view text) {
    std::string out;
    // Room for the whole result, so that the string doesn't grow on the way and leave key bytes
    // behind in freed storage.
    out.reserve(text.size() * 3 / 4 + 3);
    unsigned buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int sextet = Sextet(text[i]);
        if (sextet < 0) {
            // "=" only as the padding of a text whose length is a multiple of four: as its last
            // character, or as the last two.
            const bool padding = text[i] == u'=' && text.size() % 4 == 0 &&
                                 (i + 1 == text.size() || (i + 2 == text.size() && text[i + 1] == u'='));
            if (!padding) {
                buffer = 0;
                WipeBuffer(out); // the bytes so far are part of a key
                return std::nullopt;
            }
            break;
        }
        buffer = (buffer << 6) | static_cast<unsigned>(sextet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>(buffer >> bits);
            // Only the bits not yet given out stay: after two characters 12 bits came in, 8 went
            // out and 4 wait.
            buffer &= (1u << bits) - 1;
        }
    }
    buffer = 0;
    return out;
}

} // namespace tarrowin
