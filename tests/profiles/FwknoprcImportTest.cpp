#include "profiles/FwknoprcImport.h"
#include "support/TestFiles.h"
#include "support/TestText.h"

#include <gtest/gtest.h>

namespace tarrowin::test {
namespace {

const std::u16string kKey = u"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
const std::u16string kHmac64 =
    u"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+Pw==";

std::u16string ReadData(const std::string& name) {
    return Utf16(ReadBytes(TARROWIN_TEST_DATA_DIR "/fwknoprc/" + name));
}

TEST(FwknoprcImport, EachStanzaBecomesAProfileOrSaysWhyNot) {
    const std::vector<FwknopStanza> stanzas =
        ImportFwknoprc(ReadData("stanzas.fwknoprc"), u"fallback.example");
    TextList names;
    for (const FwknopStanza& s : stanzas)
        names.push_back(s.name);
    EXPECT_EQ(names, Lines({"ssh", "web", "office", "gpg", "tcp", "nohmac", "hmacoff", "sha512", "resolve",
                            "longkey"}));
    const auto entry = [&](int i) {
        return stanzas.at(static_cast<std::size_t>(i)).entry.value_or(TProfileEntry{});
    };
    EXPECT_EQ(entry(0).Host, u"gate.example.org");
    EXPECT_EQ(entry(0).Command, u"SP A:tcp/22 K:" + kKey + u" H:" + kHmac64 + u" P:62201");
    // Plain keys are taken as the bytes of their text, as the client derives from them.
    EXPECT_EQ(entry(1).Host, u"fallback.example");
    EXPECT_EQ(entry(1).Command, u"SP A:tcp/80,tcp/443 K:" + Latin1(ToBase64("a passphrase")) + u" H:" +
                                    Latin1(ToBase64("another one")) + u" P:40000 S:0.0.0.0");
    EXPECT_EQ(entry(2).Command, u"SP A:udp/1194 K:" + kKey + u" H:" + kKey + u" P:62201 S:198.51.100.20");

    const struct {
        int index;
        const char* why;
    } skipped[] = {
        {3, "it encrypts with GPG (USE_GPG)"},
        {4, "it sends over tcp, not UDP (SPA_SERVER_PROTO)"},
        {5, "it has no HMAC key (HMAC_KEY_BASE64 or HMAC_KEY)"},
        {6, "it sends without HMAC (USE_HMAC N)"},
        {7, "its HMAC_DIGEST_TYPE is SHA512, not SHA256"},
        {8, "its ALLOW_IP asks a web service for the address (resolve)"},
        {9, "SP field K: the Rijndael key has 34 bytes; it may have 1 to 32"},
    };
    for (const auto& s : skipped) {
        const FwknopStanza& stanza = stanzas.at(static_cast<std::size_t>(s.index));
        EXPECT_FALSE(stanza.entry) << Utf8(stanza.name);
        EXPECT_EQ(stanza.skipped, Utf16(s.why)) << Utf8(stanza.name);
    }
}

TEST(FwknoprcImport, AStanzaWithoutServerNeedsAHost) {
    const std::u16string rc =
        u"[door]\nACCESS tcp/22\nKEY_BASE64 " + kKey + u"\nHMAC_KEY_BASE64 " + kKey + u"\n";
    const std::vector<FwknopStanza> without = ImportFwknoprc(rc, {});
    ASSERT_EQ(without.size(), 1u);
    EXPECT_EQ(without.front().skipped, u"it names no SPA_SERVER and no --host was given");
    const std::vector<FwknopStanza> with = ImportFwknoprc(rc, u"h");
    ASSERT_TRUE(with.front().entry);
    EXPECT_EQ(with.front().entry->Host, u"h");
    // Only [default]: no profile at all.
    EXPECT_TRUE(ImportFwknoprc(u"[default]\nACCESS tcp/22\n", u"h").empty());
}

} // namespace
} // namespace tarrowin::test
