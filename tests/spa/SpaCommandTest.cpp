/*
 * Checks the SP command from its text to the packet request. ParseSpaCommand turns the fields
 * after the prefix into a SpaCommand or throws a SpaFieldError that names the field and shows no
 * key. RunKnockCommand picks the strategy by prefix, logs a header, and for SP logs the packet
 * line and calls sendSpa. SpaRecording turns that call into text in the same event list as the log
 * lines, so the tests can compare content and order together.
 */
#include "spa/SpaCommand.h"
#include "knock/RecordingEnvironment.h"

#include "common/Text.h"

#include <gtest/gtest.h>

namespace tarrowin::test {
namespace {

// keygen's sizes: 32 and 64 bytes.
const std::string kKey = ToBase64(std::string(32, '\x11'));
// 32 bytes encode to 44 characters ending in "=", and 64 bytes to 88 ending in "==", so the
// ordinary cases cover both forms of padding.
const std::string kHmac = ToBase64(std::string(64, '\x22'));

// Fills in the key placeholders, so the tables stay readable. Base64 has no "$", so the second
// replacement cannot hit anything inside a key the first one put in. Text without placeholders
// passes through unchanged.
std::u16string Body(const std::string& fields) {
    return Utf16(Replaced(Replaced(fields, "$K", kKey), "$H", kHmac));
}

TEST(SpaCommand, ReadsEveryField) {
    // Fields may be parted by several blanks or a tab, and blanks at either end are ignored.
    SpaCommand c = ParseSpaCommand(Body(" A:tcp/22,udp/53  K:$K\tH:$H P:40000 S:192.0.2.1 "));
    EXPECT_EQ(c.access, u"tcp/22,udp/53");
    EXPECT_EQ(c.rijndaelKey.size(), 32u);
    EXPECT_EQ(c.hmacKey.size(), 64u);
    EXPECT_EQ(c.port, 40000);
    EXPECT_EQ(c.allowAddress, u"192.0.2.1");

    // The fields come in another order here, and the optional ones are left out to show their
    // defaults. 65535 is the highest port an access item may name.
    SpaCommand defaults = ParseSpaCommand(Body("H:$H K:$K A:udp/65535"));
    EXPECT_EQ(defaults.port, 62201);
    EXPECT_FALSE(defaults.allowAddress);
    // Keys of the largest sizes the server takes, written without "=" padding too.
    SpaCommand largest = ParseSpaCommand(Utf16("A:tcp/1 K:" + ToBase64(std::string(32, 'k'), false) +
                                               " H:" + ToBase64(std::string(128, 'h'))));
    // 128 bytes is the upper limit for the HMAC key; the table of bad fields below has 129
    // refused.
    EXPECT_EQ(largest.hmacKey.size(), 128u);
}

// Each row gives the body and what the three optional fields must become. T:045 is read as decimal
// 45, not as octal 37. N: with a port alone yields a NAT target without an address, and a missing
// D: means SHA-256.
TEST(SpaCommand, ReadsTheTimeoutNatAndDigestFields) {
    const struct {
        std::string body;
        std::optional<std::uint16_t> timeout;
        std::optional<std::u16string> natAddress;
        std::uint16_t natPort; // 0: no N:
        DigestKind digest;
    } cases[] = {
        {"A:tcp/22 K:$K H:$H", std::nullopt, std::nullopt, 0, DigestKind::Sha256},
        {"A:tcp/22 K:$K H:$H T:1", 1, std::nullopt, 0, DigestKind::Sha256},
        {"A:tcp/22 K:$K H:$H T:65535", 65535, std::nullopt, 0, DigestKind::Sha256},
        {"T:045 A:tcp/22 K:$K H:$H", 45, std::nullopt, 0, DigestKind::Sha256},
        {"A:tcp/22 K:$K H:$H N:192.0.2.9,55000", std::nullopt, u"192.0.2.9", 55000, DigestKind::Sha256},
        {"A:udp/53 K:$K H:$H N:1", std::nullopt, std::nullopt, 1, DigestKind::Sha256},
        {"A:tcp/22 K:$K H:$H D:sha256", std::nullopt, std::nullopt, 0, DigestKind::Sha256},
        {"A:tcp/22 K:$K H:$H D:sha384", std::nullopt, std::nullopt, 0, DigestKind::Sha384},
        {"D:sha512 N:65535 T:300 A:tcp/22 K:$K H:$H", 300, std::nullopt, 65535, DigestKind::Sha512},
    };
    for (const auto& c : cases) {
        const SpaCommand command = ParseSpaCommand(Body(c.body));
        EXPECT_EQ(command.timeout, c.timeout) << c.body;
        // Port 0 can mean "no N:" in the table because the parser refuses N:0, so it never appears
        // as a real NAT port.
        EXPECT_EQ(command.nat.has_value(), c.natPort != 0) << c.body;
        // Without this test, a NAT target that is wrongly missing would be read through an empty
        // optional after the check above has failed.
        if (command.nat) {
            EXPECT_EQ(command.nat->address, c.natAddress) << c.body;
            EXPECT_EQ(command.nat->port, c.natPort) << c.body;
        }
        EXPECT_EQ(command.hmacDigest, c.digest) << c.body;
    }
}

TEST(SpaCommand, ABadFieldIsNamedAndNoKeyIsShown) {
    // Both keys are one byte over their limits of 32 and 128.
    const std::string tooLongKey = ToBase64(std::string(33, 'k'));
    const std::string tooLongHmac = ToBase64(std::string(129, 'h'));
    // Items of A: are counted from 1, and a comma always starts another: "tcp/22," has an empty
    // item 2, and in "tcp/22,K:..." the key text itself becomes item 2. A single Base64 character
    // carries only six bits, less than a byte, so K:Q fails on its size of 0 rather than as bad
    // Base64. Field letters, protocols and digest names must match in case. N: is refused when A:
    // lists more than one port.
    const struct {
        std::string body;
        const char* error; // the start of the error text
    } cases[] = {
        {"", "SP field A: missing"},
        {"K:$K H:$H", "SP field A: missing"},
        {"A:tcp/22 H:$H", "SP field K: missing"},
        {"A:tcp/22 K:$K", "SP field H: missing"},
        {"A: K:$K H:$H", "SP field A: empty"},
        {"A:tcp K:$K H:$H", "SP field A: item 1 is not tcp/PORT"},
        {"A:icmp/22 K:$K H:$H", "SP field A: item 1 is not"},
        {"A:TCP/22 K:$K H:$H", "SP field A: item 1 is not"},
        {"A:tcp/0 K:$K H:$H", "SP field A: item 1 is not"},
        {"A:tcp/65536 K:$K H:$H", "SP field A: item 1 is not"},
        {"A:tcp/22, K:$K H:$H", "SP field A: item 2 is not"},
        {"A:tcp/2x K:$K H:$H", "SP field A: item 1 is not"},
        // Keys that lost their blank or their field name.
        {"A:tcp/22,K:$K H:$H", "SP field A: item 2 is not"},
        {"A:tcp/22,udp/53,$H K:$K", "SP field A: item 3 is not"},
        {"A:tcp/22 K:$K H:$H P:$H", "SP field P: not a UDP port"},
        {"A:tcp/22 K:$K H:$H S:$K", "SP field S: not an IPv4 address"},
        {"A:tcp/22 K:$K H:$H S:1.2.3.4$K", "SP field S: not an IPv4 address"},
        {"A:tcp/22 K: H:$H", "SP field K: empty"},
        {"A:tcp/22 K:not*base64 H:$H", "SP field K: the Rijndael key is not Base64"},
        {"A:tcp/22 K:ab-_ H:$H", "SP field K: the Rijndael key is not Base64"},
        // "=" only as the padding of a text whose length is a multiple of four.
        {"A:tcp/22 K:QQ= H:$H", "SP field K: the Rijndael key is not Base64"},
        {"A:tcp/22 K:QQ=A H:$H", "SP field K: the Rijndael key is not Base64"},
        {"A:tcp/22 K:QQ==QQ== H:$H", "SP field K: the Rijndael key is not Base64"},
        {"A:tcp/22 K:Q H:$H", "SP field K: the Rijndael key has 0 bytes; it may have 1 to 32"},
        {"A:tcp/22 K:" + tooLongKey + " H:$H",
         "SP field K: the Rijndael key has 33 bytes; it may have 1 to 32"},
        {"A:tcp/22 K:$K H:" + tooLongHmac, "SP field H: the HMAC key has 129 bytes; it may have 1 to 128"},
        {"A:tcp/22 K:$K H:%%%", "SP field H: the HMAC key is not Base64"},
        {"A:tcp/22 K:$K H:$H P:0", "SP field P: not a UDP port from 1 to 65535"},
        {"A:tcp/22 K:$K H:$H P:65536", "SP field P: not a UDP port"},
        {"A:tcp/22 K:$K H:$H P:", "SP field P: not a UDP port"},
        {"A:tcp/22 K:$K H:$H P:+1", "SP field P: not a UDP port"},
        {"A:tcp/22 K:$K H:$H S:::1", "SP field S: not an IPv4 address"},
        {"A:tcp/22 K:$K H:$H S:host.example", "SP field S: not an IPv4 address"},
        {"A:tcp/22 K:$K H:$H S:256.1.1.1", "SP field S: not an IPv4 address"},
        {"A:tcp/22 K:$K H:$H S:1.2.3", "SP field S: not an IPv4 address"},
        {"A:tcp/22 K:$K H:$H S:", "SP field S: not an IPv4 address"},
        {"A:tcp/22 K:$K K:$K H:$H", "SP field K: given twice"},
        {"A:tcp/22 A:tcp/23 K:$K H:$H", "SP field A: given twice"},
        {"A:tcp/22 k:$K H:$H", "SP field k: unknown"},
        {"A:tcp/22 $K H:$H", "SP fields are A:, K:, H:, P:, S:, T:, N: and D:"},
        {"A:tcp/22 K:$K H:$H T:", "SP field T: not a number of seconds from 1 to 65535"},
        {"A:tcp/22 K:$K H:$H T:0", "SP field T: not a number"},
        {"A:tcp/22 K:$K H:$H T:65536", "SP field T: not a number"},
        {"A:tcp/22 K:$K H:$H T:-5", "SP field T: not a number"},
        {"A:tcp/22 K:$K H:$H T:30s", "SP field T: not a number"},
        {"A:tcp/22 K:$K H:$H T:$K", "SP field T: not a number"},
        {"A:tcp/22 K:$K H:$H T:1 T:2", "SP field T: given twice"},
        {"A:tcp/22 K:$K H:$H N:", "SP field N: not ADDRESS,PORT (an internal IPv4 host) or PORT"},
        {"A:tcp/22 K:$K H:$H N:0", "SP field N: not ADDRESS,PORT"},
        {"A:tcp/22 K:$K H:$H N:192.0.2.9", "SP field N: not ADDRESS,PORT"},
        {"A:tcp/22 K:$K H:$H N:192.0.2.9,", "SP field N: not ADDRESS,PORT"},
        {"A:tcp/22 K:$K H:$H N:192.0.2.9,65536", "SP field N: not ADDRESS,PORT"},
        {"A:tcp/22 K:$K H:$H N:,22", "SP field N: not ADDRESS,PORT"},
        {"A:tcp/22 K:$K H:$H N:192.0.2.9:22", "SP field N: not ADDRESS,PORT"},
        {"A:tcp/22 K:$K H:$H N:host.example,22", "SP field N: not ADDRESS,PORT"},
        {"A:tcp/22 K:$K H:$H N:1.2.3.4,5,6", "SP field N: not ADDRESS,PORT"},
        {"A:tcp/22 K:$K H:$H N:$H,22", "SP field N: not ADDRESS,PORT"},
        {"A:tcp/22,tcp/80 K:$K H:$H N:192.0.2.9,55000", "SP field N: forwards one port"},
        {"A:tcp/22 K:$K H:$H D:", "SP field D: not sha256, sha384 or sha512"},
        {"A:tcp/22 K:$K H:$H D:SHA384", "SP field D: not sha256"},
        {"A:tcp/22 K:$K H:$H D:md5", "SP field D: not sha256"},
        {"A:tcp/22 K:$K H:$H D:sha3_256", "SP field D: not sha256"},
        {"A:tcp/22 K:$K H:$H D:$H", "SP field D: not sha256"},
        {"A:tcp/22 K:$K H:$H D:sha256 D:sha512", "SP field D: given twice"},
    };
    for (const auto& c : cases) {
        const std::u16string body = Body(c.body);
        // The failure line is reached only if the parser throws nothing. An exception of another
        // type leaves the loop and fails the test.
        try {
            ParseSpaCommand(body);
            ADD_FAILURE() << "accepted: " << Utf8(body);
        } catch (const SpaFieldError& e) {
            // Only the start is compared, so a row may give a shortened text; the exact wording
            // after it is left open.
            const std::string message = Utf8(e.message());
            EXPECT_TRUE(message.starts_with(c.error)) << Utf8(body) << " -> " << e.what();
            // Looking for just the first eight characters, which encode six bytes of the key, also
            // catches a message that quotes a key cut short.
            for (const std::string& key :
                 {kKey, kHmac, tooLongKey, tooLongHmac, ToBase64(std::string(32, '\x11'), false)})
                EXPECT_FALSE(Contains(message, key.substr(0, 8))) << e.what();
        }
    }
}

// Adds the packet request to the recorded events and leaves the rest of the environment as
// inherited.
class SpaRecording : public RecordingEnvironment {
public:
    using RecordingEnvironment::RecordingEnvironment;
    // Writes port, access list and the two key sizes in bytes, as in "spa(62201 tcp/22 32 64)".
    // Sizes are enough to show that each key reached its own field.
    void sendSpa(SpaCommand& command) override {
        events.push_back("spa(" + std::to_string(command.port) + " " + Utf8(command.access) + " " +
                         std::to_string(command.rijndaelKey.size()) + " " +
                         std::to_string(command.hmacKey.size()) + ")");
    }
};

TEST(SpaSequencer, SendsOnePacketAfterItsTwoLines) {
    SpaRecording env(true, "gate.example");
    RunKnockCommand(Body("SP A:tcp/22 K:$K H:$H"), env);
    // Both log lines must come before the send. The port is the default 62201, since the command
    // has no P: field.
    EXPECT_EQ(env.events, (Events{"log:Send to Host:gate.example Strategy:Single Packet Authorization(SP) ",
                                  "log:>>spa:62201 tcp/22", "spa(62201 tcp/22 32 64)"}));
}

TEST(SpaSequencer, ABadFieldStopsTheRunAfterTheHeaderAndSendsNothing) {
    SpaRecording env;
    // The field error must reach the caller as an EConvertError. The header is logged before the
    // fields are parsed, so it is the one event left; port 99999 is over 65535 and stops the run
    // before the packet line.
    EXPECT_THROW(RunKnockCommand(Body("SP A:tcp/22 K:$K H:$H P:99999"), env), EConvertError);
    EXPECT_EQ(env.events, Events{"log:Send to Host:10.0.0.1 Strategy:Single Packet Authorization(SP) "});
}

// The prefix must match exactly: lower case, a leading blank or another letter does not select SP.
// Such a command ends without a log line, a message box or a send.
TEST(SpaSequencer, OtherPrefixesStayAsTheyWere) {
    for (const std::string& command : {std::string("sp A:tcp/22"), std::string(" SP A:tcp/22"),
                                       std::string("SQ A:tcp/22"), std::string("PB P1D2")}) {
        // A fresh environment for each command keeps events of one from being counted against the
        // next.
        SpaRecording env;
        RunKnockCommand(Body(command), env);
        EXPECT_TRUE(env.events.empty()) << ToStd(command);
    }
    // A port knocking command still takes its own path: the header, then a log line and a TCP
    // knock for port 1.
    SpaRecording env(false);
    RunKnockCommand(u"PKT1", env);
    EXPECT_EQ(env.events,
              (Events{"log:Send to Host:10.0.0.1 Strategy:Port Knocking(PK) ", "log:>>tcp:1", "tcp(1)"}));
    // Too short for either strategy.
    SpaRecording shortEnv;
    // The length is checked before any header is logged, so the message box is the only event.
    RunKnockCommand(u"SP", shortEnv);
    EXPECT_EQ(shortEnv.events, Events{"box:Need more params"});
}

} // namespace
} // namespace tarrowin::test
