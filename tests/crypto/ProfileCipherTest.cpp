// The key digest and string encryption of profile files against values computed independently.

#include "common/Text.h"
#include "crypto/VectorFile.h"
#include "profiles/crypto/BlowfishCipher.h"
#include "profiles/crypto/HavalHash.h"

#include <gtest/gtest.h>

namespace tarrowin::test {
namespace {

// Reads one vector file for two purposes: records of the digest section check the hash of a
// password, and records of the string section check encryption and decryption of a text under a
// password. Fields are converted from UTF-8 to UTF-16 before use, and texts also pass through
// Unescaped, so that a field can contain line breaks.
std::u16string Utf8Field(const TestVector& v, const std::string& name) {
    return Utf16(v.Get(name));
}

std::u16string Unescaped(std::u16string text) {
    // After a replacement ++at steps past the new character. Other backslashes stay: of two
    // backslashes followed by n, the first is kept and the second becomes a line feed together
    // with the n.
    for (std::size_t at = 0; (at = text.find(u'\\', at)) != text.npos; ++at) {
        if (at + 1 < text.size() && (text[at + 1] == u'r' || text[at + 1] == u'n'))
            text.replace(at, 2, text[at + 1] == u'r' ? u"\r" : u"\n");
    }
    return text;
}

TEST(ProfileCipher, KeyDigestVariant) {
    // Counts the records used, so the test cannot pass on a file without this section.
    int checked = 0;
    for (const auto& v : ReadVectorFile("crypto/profile_cipher.txt")) {
        if (v.section != "digest")
            continue;
        SCOPED_TRACE(v.Where());
        THaval hash;
        hash.Init();
        hash.UpdateStr(Utf8Field(v, "Password"));
        std::string digest(32, '\0');
        hash.Final(reinterpret_cast<std::uint8_t*>(digest.data()));
        EXPECT_EQ(ToHex(digest), ToHex(v.Hex("Digest")));
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

TEST(ProfileCipher, EncryptStringAndBack) {
    int checked = 0;
    for (const auto& v : ReadVectorFile("crypto/profile_cipher.txt")) {
        if (v.section != "string")
            continue;
        SCOPED_TRACE(v.Where());
        const std::u16string password = Utf8Field(v, "Password"), text = Unescaped(Utf8Field(v, "Text"));
        const std::u16string expected = Utf8Field(v, "Out");
        TBlowfish cipher;
        cipher.InitStr(password, THaval::Class());
        EXPECT_EQ(cipher.EncryptString(text), expected);
        // EncryptString moved the feedback register, so the key is set again to decrypt from the
        // start.
        cipher.InitStr(password, THaval::Class());
        EXPECT_EQ(cipher.DecryptString(expected + std::u16string(u"\r\n")), text);
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

} // namespace
} // namespace tarrowin::test
