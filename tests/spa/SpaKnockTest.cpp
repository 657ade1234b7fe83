#include "common/QtText.h"
#include "knock/NetworkKnock.h"
#include "spa/SpaCommand.h"
#include "support/LoopbackTcpListener.h"
#include "support/LoopbackUdpReceiver.h"

#include <QStringList>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <gtest/gtest.h>

namespace tarrowin::test {
namespace {

const QByteArray kKey(32, '\x42');
const QByteArray kHmac(64, '\x24');

class Context : public KnockContext {
public:
    explicit Context(QString host) : host_(std::move(host)) {}
    std::u16string hostText() override { return CoreText(host_); }
    void appendLog(const std::u16string& line) override { events << "log:" + QtText(line); }
    void showMessage(const std::u16string& text) override { events << "box:" + QtText(text); }
    QStringList events;

private:
    QString host_;
};

// The fields of a received packet's plain text, after its HMAC was checked; empty when it fails.
QList<QByteArray> OpenPacket(const QByteArray& packet) {
    if (packet.size() <= 43)
        return {};
    const QByteArray encoded = "U2FsdGVkX1" + packet.left(packet.size() - 43);
    unsigned char mac[32];
    unsigned int macSize = 0;
    HMAC(EVP_sha256(), kHmac.constData(), kHmac.size(),
         reinterpret_cast<const unsigned char*>(encoded.constData()), encoded.size(), mac, &macSize);
    if (QByteArray(reinterpret_cast<const char*>(mac), 32).toBase64(QByteArray::OmitTrailingEquals) !=
        packet.right(43))
        return {};
    const QByteArray sealed = QByteArray::fromBase64(encoded);
    unsigned char key[32];
    unsigned char iv[16];
    EVP_BytesToKey(EVP_aes_256_cbc(), EVP_md5(),
                   reinterpret_cast<const unsigned char*>(sealed.constData()) + 8,
                   reinterpret_cast<const unsigned char*>(kKey.constData()), kKey.size(), 1, key, iv);
    QByteArray plain(sealed.size(), '\0');
    int n = 0;
    int last = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv) == 1 &&
                    EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &n,
                                      reinterpret_cast<const unsigned char*>(sealed.constData()) + 16,
                                      sealed.size() - 16) == 1 &&
                    EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + n, &last) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok ? plain.left(n + last).split(':') : QList<QByteArray>{};
}

SpaCommand Command(const QString& extra = {}) {
    return ParseSpaCommand(CoreText(
        QStringLiteral("A:tcp/22,udp/53 K:%1 H:%2 %3")
            .arg(QString::fromLatin1(kKey.toBase64()), QString::fromLatin1(kHmac.toBase64()), extra)));
}

TEST(SpaKnockLoopback, OneDatagramWithTheRouteSourceAsAllowAddress) {
    LoopbackUdpReceiver receiver;
    Context ctx(QStringLiteral("127.0.0.1"));
    SpaCommand command = Command(QStringLiteral("P:%1").arg(receiver.port()));
    KnockSpa(command, ctx);
    EXPECT_TRUE(ctx.events.isEmpty()) << ctx.events.join('\n').toStdString();
    const auto datagram = receiver.receive();
    ASSERT_TRUE(datagram);
    const QList<QByteArray> fields = OpenPacket(datagram->payload);
    ASSERT_EQ(fields.size(), 7) << datagram->payload.constData();
    EXPECT_EQ(fields[0].size(), 16);
    EXPECT_EQ(fields[3], "3.0.0");
    EXPECT_EQ(fields[4], "1");
    EXPECT_EQ(QByteArray::fromBase64(fields[5]), "127.0.0.1,tcp/22,udp/53");
    EXPECT_FALSE(receiver.receive(std::chrono::milliseconds(100)));
    // The send took the keys (and wiped them with its request): the command holds none.
    EXPECT_TRUE(command.rijndaelKey.empty());
    EXPECT_TRUE(command.hmacKey.empty());
}

TEST(SpaKnockLoopback, OverIPv6TheAllowAddressIsTheGivenOne) {
    if (!HaveIPv6Loopback())
        GTEST_SKIP() << "no IPv6 loopback address";
    LoopbackUdpReceiver receiver(AF_INET6);
    Context ctx(QStringLiteral("::1"));
    SpaCommand command = Command(QStringLiteral("P:%1 S:198.51.100.7").arg(receiver.port()));
    KnockSpa(command, ctx, SystemResolver(), IpFamily::IPv6);
    const auto datagram = receiver.receive();
    ASSERT_TRUE(datagram);
    const QList<QByteArray> fields = OpenPacket(datagram->payload);
    ASSERT_EQ(fields.size(), 7);
    EXPECT_EQ(QByteArray::fromBase64(fields[5]), "198.51.100.7,tcp/22,udp/53");

    SpaCommand noAddress = Command(QStringLiteral("P:%1").arg(receiver.port()));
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
    Context ctx(QStringLiteral("nowhere.invalid"));
    SpaCommand command = Command();
    KnockSpa(command, ctx, unknown);
    EXPECT_EQ(ctx.events, (QStringList{"box:Host not found", "log:Socket Error # 11001\r\nHost not found."}));
}

} // namespace
} // namespace tarrowin::test
