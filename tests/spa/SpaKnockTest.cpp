/*
 * Sends SPA knocks to a UDP receiver on loopback and takes the datagram apart again with direct
 * OpenSSL calls. A test puts the receiver's port into a command text, runs KnockSpa with a Context
 * that supplies the host and records what is logged or shown, and then looks at the decrypted
 * fields. Command and OpenPacket share the two fixed keys, one for encryption and one for the
 * HMAC. The last test puts in its own resolver and so needs no receiver.
 */
#include "common/Text.h"
#include "knock/NetworkKnock.h"
#include "spa/SpaCommand.h"
#include "support/LoopbackTcpListener.h"
#include "support/LoopbackUdpReceiver.h"
#include "support/TestText.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <gtest/gtest.h>

namespace tarrowin::test {
namespace {

const std::string kKey(32, '\x42');
const std::string kHmac(64, '\x24');

// Log lines and message boxes go into one list, told apart by their prefix, so a test can also
// check the order in which they came.
class Context : public KnockContext {
public:
    explicit Context(std::string host) : host_(std::move(host)) {}
    std::u16string hostText() override { return Utf16(host_); }
    void appendLog(const std::u16string& line) override { events.push_back("log:" + Utf8(line)); }
    void showMessage(const std::u16string& text) override { events.push_back("box:" + Utf8(text)); }
    Events events;

private:
    std::string host_;
};

// The fields of a received packet's plain text, after its HMAC was checked; empty when it fails.
std::vector<std::string> OpenPacket(const std::string& packet) {
    // 43 is the length of a 32-byte HMAC in Base64 without its "=": 256 bits at 6 a character. A
    // packet no longer than that has no room for a ciphertext, and the subtraction below would
    // wrap around for a shorter one.
    if (packet.size() <= 43)
        return {};
    // The packet travels without the ten characters with which the Base64 of "Salted__" begins.
    // They are put back first because the HMAC is computed over the whole encoded text.
    const std::string encoded = "U2FsdGVkX1" + packet.substr(0, packet.size() - 43);
    unsigned char mac[32];
    unsigned int macSize = 0;
    HMAC(EVP_sha256(), kHmac.data(), kHmac.size(), reinterpret_cast<const unsigned char*>(encoded.data()),
         encoded.size(), mac, &macSize);
    if (ToBase64(std::string(reinterpret_cast<const char*>(mac), 32), false) != Right(packet, 43))
        return {};
    // The decoded bytes are "Salted__" (8), the salt (8) and then the ciphertext, which explains
    // the offsets 8 and 16 below.
    const std::string sealed = FromBase64(encoded);
    unsigned char key[32];
    unsigned char iv[16];
    EVP_BytesToKey(EVP_aes_256_cbc(), EVP_md5(), reinterpret_cast<const unsigned char*>(sealed.data()) + 8,
                   reinterpret_cast<const unsigned char*>(kKey.data()), kKey.size(), 1, key, iv);
    // The ciphertext is 16 bytes shorter than sealed, so this buffer has the spare block that
    // EVP_DecryptUpdate may need.
    std::string plain(sealed.size(), '\0');
    int n = 0;
    int last = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // The steps stop at the first failure, and the final one also fails on wrong padding. The
    // result is kept in ok so that the context is freed on either path.
    const bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv) == 1 &&
                    EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &n,
                                      reinterpret_cast<const unsigned char*>(sealed.data()) + 16,
                                      sealed.size() - 16) == 1 &&
                    EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + n, &last) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return {};
    std::vector<std::string> fields;
    const std::string text = plain.substr(0, static_cast<std::size_t>(n + last));
    // Empty fields are kept: "a::b" gives three, and a text without a colon gives one. The last
    // field takes all that follows the last colon.
    for (std::size_t start = 0;;) {
        const std::size_t colon = text.find(':', start);
        fields.push_back(text.substr(start, colon == text.npos ? text.npos : colon - start));
        if (colon == text.npos)
            return fields;
        start = colon + 1;
    }
}

// extra is appended after a space, so it has to consist of whole fields, such as "P:40000".
SpaCommand Command(const std::string& extra = {}) {
    return ParseSpaCommand(
        Utf16("A:tcp/22,udp/53 K:" + ToBase64(kKey) + " H:" + ToBase64(kHmac) + " " + extra));
}

TEST(SpaKnockLoopback, OneDatagramWithTheRouteSourceAsAllowAddress) {
    LoopbackUdpReceiver receiver;
    Context ctx(std::string("127.0.0.1"));
    SpaCommand command = Command("P:" + std::to_string(receiver.port()));
    KnockSpa(command, ctx);
    EXPECT_TRUE(ctx.events.empty()) << JoinText(ctx.events, "\n");
    const auto datagram = receiver.receive();
    ASSERT_TRUE(datagram);
    const std::vector<std::string> fields = OpenPacket(datagram->payload);
    ASSERT_EQ(fields.size(), 7u) << datagram->payload;
    EXPECT_EQ(fields[0].size(), 16u);
    EXPECT_EQ(fields[3], "3.0.0");
    EXPECT_EQ(fields[4], "1");
    // The command named no allow address, so the one found here is the source address of the route
    // to the receiver.
    EXPECT_EQ(FromBase64(fields[5]), "127.0.0.1,tcp/22,udp/53");
    // A second datagram would have to arrive within these 100 ms to be noticed.
    EXPECT_FALSE(receiver.receive(std::chrono::milliseconds(100)));
    // The send took the keys (and wiped them with its request): the command holds none.
    EXPECT_TRUE(command.rijndaelKey.empty());
    EXPECT_TRUE(command.hmacKey.empty());
}

TEST(SpaKnockLoopback, OverIPv6TheAllowAddressIsTheGivenOne) {
    if (!HaveIPv6Loopback())
        GTEST_SKIP() << "no IPv6 loopback address";
    LoopbackUdpReceiver receiver(AF_INET6);
    Context ctx(std::string("::1"));
    SpaCommand command = Command("P:" + std::to_string(receiver.port()) + " S:198.51.100.7");
    KnockSpa(command, ctx, SystemResolver(), IpFamily::IPv6);
    const auto datagram = receiver.receive();
    ASSERT_TRUE(datagram);
    const std::vector<std::string> fields = OpenPacket(datagram->payload);
    ASSERT_EQ(fields.size(), 7u);
    EXPECT_EQ(FromBase64(fields[5]), "198.51.100.7,tcp/22,udp/53");

    // Without S: there is no address to allow, as an IPv6 source is not used. The knock has to
    // throw before it sends; the first datagram was already taken out, so the receiver must stay
    // empty.
    SpaCommand noAddress = Command("P:" + std::to_string(receiver.port()));
    EXPECT_THROW(KnockSpa(noAddress, ctx, SystemResolver(), IpFamily::IPv6), SpaFieldError);
    EXPECT_FALSE(receiver.receive(std::chrono::milliseconds(100)));
}

TEST(SpaKnock, AHostThatCannotBeFoundIsReportedAsAKnockReportsIt) {
    class Unknown : public HostResolver {
    public:
        SocketAddress resolve(std::u16string_view, IpFamily) const override {
            throw Exception(u"Socket Error # 11001\r\nHost not found.");
        }
    } unknown;
    Context ctx(std::string("nowhere.invalid"));
    SpaCommand command = Command();
    KnockSpa(command, ctx, unknown);
    // The error is handled inside KnockSpa and does not reach the caller. The box comes first and
    // shows just the reason, while the log keeps the full text with the error number.
    EXPECT_EQ(ctx.events, (Events{"box:Host not found", "log:Socket Error # 11001\r\nHost not found."}));
}

} // namespace
} // namespace tarrowin::test
