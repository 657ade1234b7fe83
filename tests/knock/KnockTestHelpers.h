#pragma once

#include "knock/HostResolver.h"
#include "knock/NetworkKnock.h"
#include "support/TestText.h"

#include <string>
#include <vector>

#include <netdb.h>

namespace tarrowin::test {

// The host, log and message box of a knock, recorded as "log:" and "box:" events.
class RecordingContext : public KnockContext {
public:
    explicit RecordingContext(AnyText host = u"127.0.0.1") : host(std::move(host.value)) {}
    std::u16string hostText() override { return host; }
    void appendLog(const std::u16string& line) override { events.push_back("log:" + Utf8(line)); }
    void showMessage(const std::u16string& text) override { events.push_back("box:" + Utf8(text)); }

    std::u16string host;
    Events events;
};

// The real knocks and real sleeps, with the host, log and box recorded as above.
class RecordingNetworkEnvironment : public NetworkKnockEnvironment {
public:
    RecordingNetworkEnvironment(AnyText host, bool autoDelay, const HostResolver& resolver = SystemResolver())
        : NetworkKnockEnvironment(resolver), host_(std::move(host.value)), autoDelay_(autoDelay) {}
    std::u16string hostText() override { return host_; }
    void appendLog(const std::u16string& line) override { events.push_back("log:" + Utf8(line)); }
    void showMessage(const std::u16string& text) override { events.push_back("box:" + Utf8(text)); }
    bool autoDelay() override { return autoDelay_; }

    Events events;

private:
    std::u16string host_;
    bool autoDelay_;
};

// The client's name rules over a scripted lookup that counts its calls and fails with the given
// getaddrinfo code (EAI_NONAME: the name does not exist), so no name server is ever asked.
class ScriptedResolver : public HostResolver {
public:
    explicit ScriptedResolver(int gaiCode = EAI_NONAME)
        : rules_([this, gaiCode](const std::string& name) -> std::uint32_t {
              lookups.push_back(name);
              throw ResolverFailure(gaiCode);
          }) {}
    SocketAddress resolve(std::u16string_view host, IpFamily family) const override {
        return rules_.resolve(host, family);
    }

    mutable std::vector<std::string> lookups;

private:
    NameRuleResolver rules_;
};

inline const Events kHostNotFoundEvents{"box:Host not found", "log:Socket Error # 11001\r\nHost not found."};

// The number of descriptors this process holds open.
int OpenDescriptorCount();

} // namespace tarrowin::test
