#include "KnockTestHelpers.h"

#include <gtest/gtest.h>

#include <optional>

using namespace tarrowin;
using namespace tarrowin::test;

namespace {

TEST(NameRules, LiteralAddresses) {
    struct Case {
        const char16_t* host;
        std::optional<quint32> address;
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
        EXPECT_EQ(QtText(e.message()),
                  QStringLiteral("Socket Error # %1\r\n%2").arg(c.code).arg(c.description));
    }
    // Only a name that does not exist carries the marker a knock shows.
    for (const int other : {EAI_AGAIN, EAI_FAIL, EAI_NODATA, EAI_MEMORY, EAI_SERVICE}) {
        EXPECT_EQ(ResolverFailure(other).message().find(HostNotFoundMarker), std::u16string::npos);
    }
}

TEST(NameRules, NamesGoToTheLookupAsciiOnly) {
    QList<QByteArray> asked;
    const NameRuleResolver resolver([&](const std::string& name) -> std::uint32_t {
        asked << QByteArray::fromStdString(name);
        return 0x01020304;
    });
    EXPECT_EQ(resolver.resolveIPv4(u"knock.example"), 0x01020304u);
    EXPECT_EQ(resolver.resolveIPv4(u"b\u00fccher.example"), 0x01020304u);
    EXPECT_EQ(resolver.resolveIPv4(u"127.0.0.1"), 0x7F000001u);
    EXPECT_EQ(resolver.resolveIPv4(u"Localhost"), 0x7F000001u);
    EXPECT_EQ(asked, (QList<QByteArray>{"knock.example", "xn--bcher-kva.example"}));
}

TEST(NameRules, NamesThatCannotExistAreNotFoundWithoutALookup) {
    int lookups = 0;
    const NameRuleResolver resolver([&](const std::string&) -> std::uint32_t { return ++lookups; });
    for (const std::u16string& host : {std::u16string(u"a\0b", 3), std::u16string(u"\u00fc..\u00fc")}) {
        try {
            resolver.resolveIPv4(host);
            ADD_FAILURE() << "resolved";
        } catch (const SocketError& e) {
            EXPECT_EQ(e.message(), u"Socket Error # 11001\r\nHost not found.");
        }
    }
    EXPECT_EQ(lookups, 0);
}

} // namespace
