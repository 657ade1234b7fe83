#include "KnockTestHelpers.h"

#include <gtest/gtest.h>

#include <optional>

using namespace tarrowin;
using namespace tarrowin::test;

namespace {

TEST(NameRules, LiteralAddresses) {
    struct Case {
        const char16_t* host;
        std::optional<std::uint32_t> address;
    };
    const Case cases[] = {
        {u"127.0.0.1", 0x7F000001},
        {u"0.0.0.0", 0},
        {u"255.255.255.255", 0xFFFFFFFF},
        {u"10.1.2.3", 0x0A010203},
        {u"010.001.000.009", 0x0A010009}, // leading zeros are decimal, never octal
        {u"LOCALHOST", 0x7F000001},
        {u"localhost", 0x7F000001},
        {u"lOcAlHoSt", 0x7F000001},
        {u"256.0.0.1", std::nullopt},
        {u"1.2.3", std::nullopt},
        {u"1.2.3.4.5", std::nullopt},
        {u"1.2..4", std::nullopt},
        {u"1.2.3.", std::nullopt},
        {u" 1.2.3.4", std::nullopt},
        {u"1.2.3.4 ", std::nullopt},
        {u"1.2.3.-4", std::nullopt},
        {u"1.2.3.0x4", std::nullopt},
        {u"1.2.3.\uFF14", std::nullopt}, // a full-width digit is not a digit
        {u"0000000000000001.2.3.4", 0x01020304},
        {u"99999999999.2.3.4", std::nullopt},
        {u"localhost.", std::nullopt},
        {u" localhost", std::nullopt},
        {u"localhoſt", std::nullopt}, // only ASCII letters compare without case
        {u"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LiteralIPv4(c.host), c.address) << Utf8(c.host);
    }
}

TEST(NameRules, ResolverFailureTexts) {
    struct Case {
        int gaiCode;
        int code;
        const char* description;
    };
    const Case cases[] = {
        {EAI_NONAME, 11001, "Host not found."},
        {EAI_AGAIN, 11002, "Non-authoritative host not found."},
        {EAI_FAIL, 11003, "This is a non-recoverable error."},
        {EAI_NODATA, 11004, "Valid name, no data record of requested type."},
    };
    for (const auto& c : cases) {
        const SocketError e = ResolverFailure(c.gaiCode);
        EXPECT_EQ(e.code(), c.code);
        EXPECT_EQ(Utf8(e.message()), "Socket Error # " + std::to_string(c.code) + "\r\n" + c.description);
    }
    // Only a name that does not exist carries the marker a knock shows.
    for (const int other : {EAI_AGAIN, EAI_FAIL, EAI_NODATA, EAI_MEMORY, EAI_SERVICE}) {
        EXPECT_EQ(ResolverFailure(other).message().find(HostNotFoundMarker), std::u16string::npos);
    }
}

TEST(NameRules, NamesGoToTheLookupAsciiOnly) {
    std::vector<std::string> asked;
    const NameRuleResolver resolver([&](const std::string& name) -> std::uint32_t {
        asked.push_back(name);
        return 0x01020304;
    });
    EXPECT_EQ(resolver.resolve(u"knock.example", IpFamily::IPv4), SocketAddress::IPv4(0x01020304));
    EXPECT_EQ(resolver.resolve(u"b\u00fccher.example", IpFamily::IPv4), SocketAddress::IPv4(0x01020304));
    EXPECT_EQ(resolver.resolve(u"127.0.0.1", IpFamily::IPv4), SocketAddress::IPv4(0x7F000001));
    EXPECT_EQ(resolver.resolve(u"Localhost", IpFamily::IPv4), SocketAddress::IPv4(0x7F000001));
    EXPECT_EQ(asked, (std::vector<std::string>{"knock.example", "xn--bcher-kva.example"}));
}

// Names with non-ASCII characters are asked for in their IDNA2008 form, mapped as UTS #46 maps
// them without the transitional mappings (so "ß" stays a letter of its own).
TEST(NameRules, NonAsciiNamesAreAskedForInTheirIdnaForm) {
    const struct {
        const char16_t* host;
        const char* asked;
    } cases[] = {
        {u"b\u00fccher.test", "xn--bcher-kva.test"},
        {u"B\u00dcCHER.test", "xn--bcher-kva.test"},       // case folded
        {u"stra\u00dfe.test", "xn--strae-oqa.test"},       // not "strasse.test"
        {u"\u03c2.test", "xn--3xa.test"},                  // final sigma stays
        {u"bu\u0308cher.test", "xn--bcher-kva.test"},      // composed (NFC) first
        {u"B\u00fccher.test.", "xn--bcher-kva.test."},     // the root's empty label
        {u"b\u00fccher\u3002test", "xn--bcher-kva.test"},  // an ideographic full stop separates labels
        {u"b\u00fc\u00adcher.test", "xn--bcher-kva.test"}, // a soft hyphen is mapped away
        {u"\ufb00.\u00fc", "ff.xn--tda"},                  // a ligature is mapped to its letters
        {u"a_\u00fc.test", "xn--a_-yka.test"},             // not limited to letters, digits and hyphen
        {u"XN--BCHER-KVA.\u00fc", "xn--bcher-kva.xn--tda"},
    };
    for (const auto& c : cases) {
        std::string asked;
        const NameRuleResolver resolver([&](const std::string& name) -> std::uint32_t {
            asked = name;
            return 0x01020304;
        });
        EXPECT_EQ(resolver.resolve(c.host, IpFamily::IPv4), SocketAddress::IPv4(0x01020304)) << Utf8(c.host);
        EXPECT_EQ(asked, c.asked) << Utf8(c.host);
    }
}

TEST(NameRules, NamesThatCannotExistAreNotFoundWithoutALookup) {
    int lookups = 0;
    const NameRuleResolver resolver([&](const std::string&) -> std::uint32_t { return ++lookups; });
    const std::u16string hosts[] = {
        std::u16string(u"a\0b", 3),
        u"\u00fc..\u00fc", // empty labels
        u".\u00fc",
        u"\u00fc..",
        std::u16string(u"a\xD800") + u"b.\u00fc", // half a surrogate pair is no character
        u"-\u00fc.test",                          // IDNA2008: no hyphen at a label's start or end
        u"\u00fc-.test",
        u"ab--\u00fc.test", // nor two in the third and fourth place
        u"\u2603.test",     // a symbol, disallowed in IDNA2008
        u"\u00fc.xn--zz.test",
        u"\u00fc!.test",
        std::u16string(63, u'\u00fc') + u".test", // a label longer than 63 once encoded
    };
    for (const std::u16string& host : hosts) {
        try {
            resolver.resolve(host, IpFamily::IPv4);
            ADD_FAILURE() << "resolved " << Utf8(host);
        } catch (const SocketError& e) {
            EXPECT_EQ(e.message(), u"Socket Error # 11001\r\nHost not found.");
        }
    }
    EXPECT_EQ(lookups, 0);
}

} // namespace
