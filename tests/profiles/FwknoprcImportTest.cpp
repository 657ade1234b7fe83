/*
 * Checks how an fwknop rc file becomes knock profiles. ImportFwknoprc takes the file's text and a
 * fallback host and gives one result per named stanza: either an entry with host and command, or
 * the reason why it was skipped. The values of [default] flow into the stanzas after it, but
 * [default] itself gives no result. Next to the entry, a result tells which variables were passed
 * over and where its keys came from.
 */
#include "profiles/FwknoprcImport.h"
#include "support/TestFiles.h"
#include "support/TestText.h"

#include <gtest/gtest.h>

namespace tarrowin::test {
namespace {

const std::string kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
const std::string kHmac =
    "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+Pw==";
// The text ends with a line break, so a row can put the next variable straight after it:
// "$KEYSFW_TIMEOUT 120" becomes two key lines and then "FW_TIMEOUT 120".
const std::string kKeys = "KEY_BASE64 $K\nHMAC_KEY_BASE64 $H\n";

// The order of the replacements matters. $KEYS goes first because it starts with $K and itself
// expands to text holding $K and $H; with $K first, "$KEYS" would turn into the key followed by
// "EYS". The same function fills in the expected profiles, so file and command hold the same keys.
std::u16string WithKeys(const std::string& text) {
    return Utf16(Replaced(Replaced(Replaced(text, "$KEYS", kKeys), "$K", kKey), "$H", kHmac));
}

// Each row is an rc file whose last stanza is [s]: the profile it gives (host;command), or the
// reason it is skipped, and the variables passed over.
TEST(FwknoprcImport, EveryVariableIsCarriedPassedOverOrSkipsItsStanza) {
    // KEY and HMAC_KEY give their passphrases as plain text, but the command carries both in
    // base64, just as it does the keys from KEY_BASE64 and HMAC_KEY_BASE64.
    const std::string plainKeys = "K:" + ToBase64("a passphrase") + " H:" + ToBase64("another one");
    const struct {
        std::string rc;
        std::string profile; // "host;command", or empty when skipped
        // The exact reason, empty for a stanza that is imported. Where the command itself refuses
        // a value, its message follows the name of the variable, as in "FW_TIMEOUT: SP field T:
        // ...".
        std::string skipped;
        // The names in alphabetical order, whatever their order in the file. A row that leaves out
        // this member or the one before expects it to be empty.
        std::vector<std::string> passedOver;
    } cases[] = {
        // Carried into the command.
        {"[s]\nSPA_SERVER gate.example.org\nACCESS tcp/22\n$KEYS", "gate.example.org;SP A:tcp/22 K:$K H:$H"},
        {"[s]\nACCESS tcp/80, tcp/443\nKEY a passphrase\nHMAC_KEY another one\nSPA_SERVER_PORT 40000\n"
         "ALLOW_IP source\n",
         "fallback.example;SP A:tcp/80,tcp/443 " + plainKeys + " P:40000 S:0.0.0.0"},
        {"[s]\nACCESS udp/1194\n$KEYSALLOW_IP 198.51.100.20\n", "fallback.example;SP A:udp/1194 K:$K H:$H S:198.51.100.20"},
        {"[s]\nACCESS tcp/22\n$KEYSFW_TIMEOUT 120\n", "fallback.example;SP A:tcp/22 K:$K H:$H T:120"},
        {"[s]\nACCESS tcp/22\n$KEYSNAT_ACCESS 192.0.2.9,55000\n",
         "fallback.example;SP A:tcp/22 K:$K H:$H N:192.0.2.9,55000"},
        {"[s]\nACCESS tcp/22\n$KEYSNAT_ACCESS 192.0.2.9:55000\n",
         "fallback.example;SP A:tcp/22 K:$K H:$H N:192.0.2.9,55000"},
        {"[s]\nACCESS tcp/22\n$KEYSNAT_LOCAL Y\nNAT_PORT 2022\n", "fallback.example;SP A:tcp/22 K:$K H:$H N:2022"},
        {"[s]\nACCESS tcp/22\n$KEYSHMAC_DIGEST_TYPE SHA384\n", "fallback.example;SP A:tcp/22 K:$K H:$H D:sha384"},
        {"[s]\nACCESS tcp/22\n$KEYSHMAC_DIGEST_TYPE sha512\nFW_TIMEOUT 30\nSPA_SERVER_PORT 1\n",
         "fallback.example;SP A:tcp/22 K:$K H:$H P:1 T:30 D:sha512"},
        // What the strategy does anyway.
        {"[s]\nACCESS tcp/22\n$KEYSUSE_GPG N\nUSE_HMAC Y\nDIGEST_TYPE SHA256\nENCRYPTION_MODE cbc\n"
         "SPA_SERVER_PROTO udp\nHMAC_DIGEST_TYPE SHA256\nNAT_LOCAL N\nNAT_RAND_PORT no\n",
         "fallback.example;SP A:tcp/22 K:$K H:$H"},
        // Passed over: they change nothing in the packet.
        {"[s]\nACCESS tcp/22\n$KEYSVERBOSE Y\nRESOLVE_IP_HTTPS N\nRESOLVE_HTTP_ONLY N\n",
         "fallback.example;SP A:tcp/22 K:$K H:$H", "", {"RESOLVE_HTTP_ONLY", "RESOLVE_IP_HTTPS", "VERBOSE"}},
        // [default] gives its values, its passed-over ones included.
        {"[default]\nVERBOSE 1\nHMAC_DIGEST_TYPE SHA512\nSPA_SERVER gate\n[s]\nACCESS tcp/22\n$KEYS",
         "gate;SP A:tcp/22 K:$K H:$H D:sha512", "", {"VERBOSE"}},

        // Variables this client does not know or cannot carry.
        {"[s]\nSERVER_COMMAND echo hi\n$KEYS", "", "SERVER_COMMAND is not supported"},
        {"[s]\nACCESS tcp/22\n$KEYSSPOOF_USER root\nTIME_OFFSET 60\n", "", "SPOOF_USER and TIME_OFFSET are not supported"},
        {"[s]\nACCESS tcp/22\n$KEYSGPG_RECIPIENT 1234ABCD\n", "", "GPG_RECIPIENT is not supported"},
        {"[s]\nACCESS tcp/22\n$KEYSRESOLVE_URL https://example.org/\n", "", "RESOLVE_URL is not supported"},
        {"[default]\nSPA_SOURCE_PORT 5000\n[s]\nACCESS tcp/22\n$KEYS", "", "SPA_SOURCE_PORT is not supported"},
        {"[s]\nACCESS tcp/22\n$KEYSUSE_GPG Y\nGPG_RECIPIENT 1234ABCD\n", "", "it encrypts with GPG (USE_GPG)"},
        {"[s]\nACCESS tcp/22\n$KEYSSPA_SERVER_PROTO tcp\n", "", "it sends over tcp, not UDP (SPA_SERVER_PROTO)"},
        {"[s]\nACCESS tcp/22\nKEY_BASE64 $K\n", "", "it has no HMAC key (HMAC_KEY_BASE64 or HMAC_KEY)"},
        {"[s]\nACCESS tcp/22\nHMAC_KEY_BASE64 $H\n", "", "it has no KEY_BASE64 or KEY"},
        {"[s]\nACCESS tcp/22\n$KEYSKEY x\n", "", "it gives both KEY_BASE64 and KEY"},
        {"[s]\n$KEYS", "", "it has no ACCESS"},
        {"[s]\nACCESS tcp/22\n$KEYSUSE_HMAC N\n", "", "it sends without HMAC (USE_HMAC N)"},
        {"[s]\nACCESS tcp/22\n$KEYSUSE_HMAC maybe\n", "", "USE_HMAC maybe is neither Y nor N"},
        {"[s]\nACCESS tcp/22\n$KEYSHMAC_DIGEST_TYPE MD5\n", "", "its HMAC_DIGEST_TYPE is MD5; SHA256, SHA384 or SHA512 only"},
        {"[s]\nACCESS tcp/22\n$KEYSDIGEST_TYPE SHA512\n", "", "its DIGEST_TYPE is SHA512, not SHA256"},
        {"[s]\nACCESS tcp/22\n$KEYSENCRYPTION_MODE CFB\n", "", "its ENCRYPTION_MODE is CFB, not CBC"},
        {"[s]\nACCESS tcp/22\n$KEYSALLOW_IP resolve\n", "", "its ALLOW_IP asks a web service for the address (resolve)"},
        {"[s]\nACCESS tcp/22\n$KEYSRESOLVE_IP_HTTPS Y\n", "",
         "RESOLVE_IP_HTTPS Y: the allow address would come from a web service"},
        {"[s]\nACCESS tcp/22\n$KEYSNAT_RAND_PORT Y\n", "", "NAT_RAND_PORT Y: the server's port would be picked at random"},
        {"[s]\nACCESS tcp/22\n$KEYSNAT_LOCAL Y\n", "", "it gives NAT_LOCAL Y without NAT_PORT"},
        {"[s]\nACCESS tcp/22\n$KEYSNAT_LOCAL Y\nNAT_PORT 2022\nNAT_ACCESS 192.0.2.9,55000\n", "",
         "it gives NAT_LOCAL Y beside NAT_ACCESS"},
        {"[s]\nACCESS tcp/22\n$KEYSNAT_PORT 2022\nNAT_ACCESS 192.0.2.9,55000\n", "", "it gives NAT_PORT beside NAT_ACCESS"},
        {"[s]\nACCESS tcp/22\n$KEYSNAT_PORT 2022\n", "", "it gives NAT_PORT without NAT_ACCESS or NAT_LOCAL Y"},
        {"[s]\nACCESS tcp/22\n$KEYSNAT_LOCAL perhaps\n", "", "NAT_LOCAL perhaps is neither Y nor N"},
        // Values the command refuses, named by their variable.
        {"[s]\nACCESS tcp/22\nKEY_BASE64 AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gIQ==\nHMAC_KEY_BASE64 $H\n", "",
         "KEY_BASE64: SP field K: the Rijndael key has 34 bytes; it may have 1 to 32"},
        {"[s]\nACCESS tcp/22\n$KEYSFW_TIMEOUT 0\n", "", "FW_TIMEOUT: SP field T: not a number of seconds from 1 to 65535"},
        {"[s]\nACCESS tcp/22\n$KEYSFW_TIMEOUT 30 s\n", "", "FW_TIMEOUT holds a blank"},
        {"[s]\nACCESS tcp/22\n$KEYSSPA_SERVER_PORT 0\n", "", "SPA_SERVER_PORT: SP field P: not a UDP port from 1 to 65535"},
        {"[s]\nACCESS tcp/22\n$KEYSALLOW_IP ::1\n", "", "ALLOW_IP: SP field S: not an IPv4 address (a.b.c.d) to allow"},
        {"[s]\nACCESS tcp/22\n$KEYSNAT_ACCESS gate.example,22\n", "",
         "NAT_ACCESS: SP field N: not ADDRESS,PORT (an internal IPv4 host) or PORT (the server itself), with a port "
         "from 1 to 65535"},
        {"[s]\nACCESS tcp/22,tcp/80\n$KEYSNAT_ACCESS 192.0.2.9,55000\n", "",
         "NAT_ACCESS: SP field N: forwards one port; give A: one proto/port only"},
        {"[s]\nACCESS tcp/22\n$KEYSNAT_LOCAL Y\nNAT_PORT 99999\n", "",
         "NAT_PORT: SP field N: not ADDRESS,PORT (an internal IPv4 host) or PORT (the server itself), with a port "
         "from 1 to 65535"},
        {"[s]\nACCESS sctp/22\n$KEYS", "",
         "SP field A: item 1 is not tcp/PORT or udp/PORT with a port from 1 to 65535"},
    };
    for (const auto& c : cases) {
        // The fallback host shows up only in rows without SPA_SERVER, so the expected host also
        // tells which of the two was used.
        const FwknoprcImport imported = ImportFwknoprc(WithKeys(c.rc), u"fallback.example");
        // Without this check, back() on an empty list would be undefined behaviour.
        ASSERT_FALSE(imported.stanzas.empty()) << c.rc;
        // The stanza under test is the last one in each row, also where [default] stands before
        // it.
        const FwknopStanza& s = imported.stanzas.back();
        EXPECT_EQ(s.name, u"s");
        // A skipped stanza has no entry and gives an empty string here, which equals the empty
        // profile of its row. The skip reason is compared for imported stanzas as well, where it
        // has to be empty.
        const std::u16string profile = s.entry ? s.entry->Host + u";" + s.entry->Command : u"";
        EXPECT_EQ(profile, WithKeys(c.profile)) << c.rc;
        EXPECT_EQ(s.skipped, Utf16(c.skipped)) << c.rc;
        if (s.entry)
            EXPECT_EQ(s.entry->Name, u"s");
        std::vector<std::string> passedOver;
        for (const std::u16string& name : s.passedOver)
            passedOver.push_back(Utf8(name));
        // This is compared for skipped stanzas too: none of those in the table reports a variable
        // as passed over.
        EXPECT_EQ(passedOver, c.passedOver) << c.rc;
    }
}

// Follows the origin of the keys through three stanzas below a [default] that holds only an HMAC
// key: one adds its own encryption key, one has a second HMAC key, and one has no key lines at
// all.
TEST(FwknoprcImport, WhoHoldsWhichKeys) {
    const FwknoprcImport imported = ImportFwknoprc(
        WithKeys("[default]\nHMAC_KEY_BASE64 $H\n[own]\nACCESS tcp/22\nKEY_BASE64 $K\n"
                 "[both]\nACCESS tcp/22\nKEY $K\nHMAC_KEY x\n[none]\nSERVER_COMMAND x\n"),
        u"h");
    EXPECT_EQ(imported.defaultKeys, TextList{u"HMAC_KEY_BASE64"});
    // Four headings give three results, since [default] only lends its values.
    ASSERT_EQ(imported.stanzas.size(), 3u);
    // Only the key taken from [default] is listed; the stanza's own KEY_BASE64 is not.
    EXPECT_EQ(imported.stanzas[0].keysFromDefault, TextList{u"HMAC_KEY_BASE64"});
    EXPECT_TRUE(imported.stanzas[0].holdsKeys);
    // Both an HMAC_KEY of its own and [default]'s HMAC_KEY_BASE64: skipped, taking the latter.
    EXPECT_EQ(imported.stanzas[1].skipped, u"it gives both HMAC_KEY_BASE64 and HMAC_KEY");
    // The origin of the key is reported even though the stanza is skipped.
    EXPECT_EQ(imported.stanzas[1].keysFromDefault, TextList{u"HMAC_KEY_BASE64"});
    // The unsupported SERVER_COMMAND gives this stanza no profile, yet it still counts as holding
    // keys.
    EXPECT_TRUE(imported.stanzas[2].holdsKeys); // through [default]
    // With no key in the stanza and no [default], the answer is false.
    EXPECT_TRUE(ImportFwknoprc(u"[s]\nACCESS tcp/22\n", u"h").stanzas.front().holdsKeys == false);
}

// The same text is imported twice, so the fallback host is the only difference between a skipped
// stanza and a profile.
TEST(FwknoprcImport, AStanzaWithoutServerNeedsAHost) {
    const std::u16string rc = WithKeys("[door]\nACCESS tcp/22\n$KEYS");
    const FwknoprcImport without = ImportFwknoprc(rc, {});
    ASSERT_EQ(without.stanzas.size(), 1u);
    EXPECT_EQ(without.stanzas.front().skipped, u"it names no SPA_SERVER and no --host was given");
    const FwknoprcImport with = ImportFwknoprc(rc, u"h");
    // Stops the test here if there is no entry, because the next line reads through it.
    ASSERT_TRUE(with.stanzas.front().entry);
    EXPECT_EQ(with.stanzas.front().entry->Host, u"h");
    // Only [default]: no profile at all.
    EXPECT_TRUE(ImportFwknoprc(u"[default]\nACCESS tcp/22\n", u"h").stanzas.empty());
}

} // namespace
} // namespace tarrowin::test
