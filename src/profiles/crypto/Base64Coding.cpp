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

} // namespace

QByteArray Base64Encode(const QByteArray& bytes) {
    QByteArray text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    for (; i + 3 <= size; i += 3) {
        const unsigned group = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        text.append(Alphabet[(group >> 18) & 63]);
        text.append(Alphabet[(group >> 12) & 63]);
        text.append(Alphabet[(group >> 6) & 63]);
        text.append(Alphabet[group & 63]);
    }
    if (const qsizetype rest = size - i; rest > 0) {
        const unsigned group = (in[i] << 16) | (rest == 2 ? in[i + 1] << 8 : 0);
        text.append(Alphabet[(group >> 18) & 63]);
        text.append(Alphabet[(group >> 12) & 63]);
        text.append(rest == 2 ? Alphabet[(group >> 6) & 63] : Pad);
        text.append(Pad);
    }
    return text;
}

QByteArray Base64Decode(const QByteArray& text) {
    QByteArray bytes;
    const qsizetype groups = text.size() / 4; // a trailing partial group (such as CR LF) is ignored
    bytes.reserve(groups * 3);
    for (qsizetype g = 0; g < groups; ++g) {
        const char* c = text.constData() + 4 * g;
        const unsigned p = Digit(c[0]), q = Digit(c[1]);
        bytes.append(static_cast<char>((p << 2) | (q >> 4)));
        if (c[2] == Pad)
            continue;
        const unsigned r = Digit(c[2]);
        bytes.append(static_cast<char>((q << 4) | (r >> 2)));
        if (c[3] == Pad)
            continue;
        bytes.append(static_cast<char>((r << 6) | Digit(c[3])));
    }
    return bytes;
}

} // namespace tarrowin
