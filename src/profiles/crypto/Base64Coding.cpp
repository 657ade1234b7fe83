#include "profiles/crypto/Base64Coding.h"

#include <array>

namespace tarrowin {

namespace {

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char Pad = '=';

// Value of each byte as a Base64 digit. A byte outside the alphabet, and "=" where it cannot be
// padding (first or second place of a group), counts as the digit 0: decoding never fails, and the
// profile file's check value is what rejects text that was not written by the encoder.
constexpr std::array<std::uint8_t, 256> MakeDigitValues() {
    std::array<std::uint8_t, 256> values{};
    for (int i = 0; i < 64; ++i)
        values[static_cast<unsigned char>(Alphabet[i])] = static_cast<std::uint8_t>(i);
    return values;
}
constexpr std::array<std::uint8_t, 256> DigitValue = MakeDigitValues();

unsigned Digit(char c) {
    return DigitValue[static_cast<unsigned char>(c)];
}
// Every unit outside ASCII is '?', which is no digit.
unsigned Digit(char16_t c) {
    return c < 0x80 ? DigitValue[c] : 0;
}

template <typename Char> void Encode(const std::uint8_t* in, std::size_t size, Char* out) {
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3, out += 4) {
        const unsigned group = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        out[0] = Alphabet[(group >> 18) & 63];
        out[1] = Alphabet[(group >> 12) & 63];
        out[2] = Alphabet[(group >> 6) & 63];
        out[3] = Alphabet[group & 63];
    }
    if (const std::size_t rest = size - i; rest > 0) {
        const unsigned group = (in[i] << 16) | (rest == 2 ? in[i + 1] << 8 : 0);
        out[0] = Alphabet[(group >> 18) & 63];
        out[1] = Alphabet[(group >> 12) & 63];
        out[2] = rest == 2 ? Alphabet[(group >> 6) & 63] : Pad;
        out[3] = Pad;
    }
}

template <typename Char> std::size_t Decode(const Char* text, std::size_t size, std::uint8_t* out) {
    const std::uint8_t* const begin = out;
    const std::size_t groups = size / 4; // a trailing partial group (such as CR LF) is ignored
    for (std::size_t g = 0; g < groups; ++g) {
        const Char* c = text + 4 * g;
        const unsigned p = Digit(c[0]), q = Digit(c[1]);
        *out++ = static_cast<std::uint8_t>((p << 2) | (q >> 4));
        if (c[2] == Pad)
            continue;
        const unsigned r = Digit(c[2]);
        *out++ = static_cast<std::uint8_t>((q << 4) | (r >> 2));
        if (c[3] == Pad)
            continue;
        *out++ = static_cast<std::uint8_t>((r << 6) | Digit(c[3]));
    }
    return out - begin;
}

} // namespace

std::string Base64Encode(std::string_view bytes) {
    std::string text(Base64TextLength(bytes.size()), '\0');
    Encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), text.data());
    return text;
}

std::string Base64Decode(std::string_view text) {
    std::string bytes(text.size() / 4 * 3, '\0');
    bytes.resize(Decode(text.data(), text.size(), reinterpret_cast<std::uint8_t*>(bytes.data())));
    return bytes;
}

void Base64EncodeTo(const std::uint8_t* bytes, std::size_t size, char16_t* text) {
    Encode(bytes, size, text);
}

void Base64EncodeTo(const std::uint8_t* bytes, std::size_t size, char* text) {
    Encode(bytes, size, text);
}

std::size_t Base64DecodeTo(std::u16string_view text, std::uint8_t* bytes) {
    return Decode(text.data(), text.size(), bytes);
}

std::size_t Base64DecodeTo(std::string_view text, std::uint8_t* bytes) {
    return Decode(text.data(), text.size(), bytes);
}

} // namespace tarrowin
