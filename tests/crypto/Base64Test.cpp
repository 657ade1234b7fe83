// Base64 against RFC 4648 section 10, and the decoding rules of the profile file's cipher line.

#include "crypto/VectorFile.h"
#include "profiles/crypto/Base64Coding.h"

#include <gtest/gtest.h>
#include <random>

namespace tarrowin::test {
namespace {

// Checks the encoder and decoder with known pairs from a vector file, with oddly padded or
// malformed inputs, and with random byte strings sent through both. For the malformed inputs the
// decoder returns bytes instead of failing, so the exact bytes are pinned down here. They are
// compared as hex, which keeps NUL and high bytes readable in a failure message.
TEST(Base64, Rfc4648Vectors) {
    const auto vectors = ReadVectorFile("crypto/base64.txt");
    ASSERT_EQ(vectors.size(), 7u);
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.Where());
        EXPECT_EQ(Base64Encode(v.Ascii("In")), v.Ascii("Out"));
        EXPECT_EQ(Base64Decode(v.Ascii("Out")), v.Ascii("In"));
    }
}

struct DecodeCase {
    const char* name;
    std::string text;
    std::string bytes;
};

TEST(Base64, DecodingRules) {
    // Four characters give 24 bits. In "Zm?v" the values are 25, 38, 0 and 47, which make the
    // bytes 0x66, 0x60 and 0x2F: a foreign character changes bytes but still takes up its place in
    // the group.
    const DecodeCase cases[] = {
        {"shorter than a group", "Zm9", ""},
        {"trailing CR LF", "Zm9v\r\n", "foo"},
        {"trailing partial group", "Zm9vYmE", "foo"},
        {"padded group then more", "Zg==Zm8=Zm9v",
         "f"
         "fo"
         "foo"},
        {"third place padding ignores the fourth", "Zg=x", "f"},
        {"fourth place padding", "Zm8=", "fo"},
        {"padding in first and second place counts as zero", "====", std::string(1, '\0')},
        {"padding in second place", "Z===", std::string(1, 'd')},
        {"outside the alphabet counts as zero", "Zm?v",
         "f"
         "\x60"
         "\x2F"},
        {"line break inside a group", "Zm\r\nZm9v", std::string("\x66\x60\x00", 3) + "foo"},
        {"NUL counts as zero", std::string("AAA\0", 4), std::string(3, '\0')},
        {"high bytes count as zero", "\xFF\x80\xC3\xA9", std::string(3, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToHex(Base64Decode(c.text)), ToHex(c.bytes));
    }
}

TEST(Base64, RandomBytesRoundTrip) {
    std::mt19937 random(42);
    for (int size = 0; size < 200; ++size) {
        std::string bytes(size, '\0');
        for (auto& b : bytes)
            b = static_cast<char>(random());
        const std::string text = Base64Encode(bytes);
        // A partial tail still fills a whole group: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
        EXPECT_EQ(text.size(), (size + 2) / 3 * 4);
        EXPECT_EQ(text.find('\n'), std::string::npos);
        EXPECT_EQ(Base64Decode(text), bytes);
    }
}

} // namespace
} // namespace tarrowin::test
