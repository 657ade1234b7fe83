#pragma once

#include "common/QtText.h"
#include "knock/HostResolver.h"
#include "knock/NetworkKnock.h"

#include <QStringList>

#include <netdb.h>

namespace tarrowin::test {

// The host, log and message box of a knock, recorded as "log:" and "box:" events.
class RecordingContext : public KnockContext {
public:
    explicit RecordingContext(QString host = QStringLiteral("127.0.0.1")) : host(std::move(host)) {}
    std::u16string hostText() override { return CoreText(host); }
    void appendLog(const std::u16string& line) override { events << QStringLiteral("log:") + QtText(line); }
    void showMessage(const std::u16string& text) override { events << QStringLiteral("box:") + QtText(text); }

    QString host;
    QStringList events;
};

// The real knocks and real sleeps, with the host, log and box recorded as above.
class RecordingNetworkEnvironment : public NetworkKnockEnvironment {
public:
    RecordingNetworkEnvironment(QString host, bool autoDelay, const HostResolver& resolver = SystemResolver())
        : NetworkKnockEnvironment(resolver), host_(std::move(host)), autoDelay_(autoDelay) {}
    std::u16string hostText() override { return CoreText(host_); }
    void appendLog(const std::u16string& line) override { events << QStringLiteral("log:") + QtText(line); }
    void showMessage(const std::u16string& text) override { events << QStringLiteral("box:") + QtText(text); }
    bool autoDelay() override { return autoDelay_; }

    QStringList events;

private:
    QString host_;
    bool autoDelay_;
};

// The client's name rules over a scripted lookup that counts its calls and fails with the given
// getaddrinfo code (EAI_NONAME: the name does not exist), so no name server is ever asked.
class ScriptedResolver : public HostResolver {
public:
    explicit ScriptedResolver(int gaiCode = EAI_NONAME)
        : rules_([this, gaiCode](const std::string& name) -> std::uint32_t {
              lookups << QByteArray::fromStdString(name);
              throw ResolverFailure(gaiCode);
          }) {}
    SocketAddress resolve(std::u16string_view host, IpFamily family) const override {
        return rules_.resolve(host, family);
    }

    mutable QList<QByteArray> lookups;

private:
    NameRuleResolver rules_;
};

inline const QStringList kHostNotFoundEvents{QStringLiteral("box:Host not found"),
                                             QStringLiteral("log:Socket Error # 11001\r\nHost not found.")};

// The number of descriptors this process holds open.
int OpenDescriptorCount();

} // namespace tarrowin::test
