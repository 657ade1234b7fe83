/*
 * Converts test data between bytes and their hex or Base64 text, and joins lists of texts.
 */
#include "support/TestText.h"

#include "spa/SpaBase64.h"

namespace tarrowin::test {

std::string HexBytes(std::string_view hex) {
    std::string bytes;
    // A lone last digit is dropped; a pair such as "zz" makes stoi throw.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return bytes;
}

std::string ToHexLower(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        // Without the cast, a byte above 0x7F could be negative and index before the table.
        hex += digits[static_cast<unsigned char>(c) >> 4];
        hex += digits[static_cast<unsigned char>(c) & 15];
    }
    return hex;
}

std::string ToBase64(std::string_view bytes, bool padding) {
    return Base64Encode(bytes, padding);
}

std::string FromBase64(std::string_view text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    unsigned buffer = 0;
    int bits = 0;
    for (const char c : text) {
        const std::size_t value = alphabet.find(c);
        if (value == std::string::npos)
            continue;
        buffer = buffer << 6 | static_cast<unsigned>(value);
        bits += 6;
        // For "TWE=", the digits 19 and 22 make 12 bits: 'M' goes out and 4 bits stay. The 4
        // brings 10 bits: 'a' goes out, and the last 2 bits are dropped.
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return bytes;
}

std::string JoinText(const std::vector<std::string>& texts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0)
            out += separator;
        out += texts[i];
    }
    return out;
}

} // namespace tarrowin::test
