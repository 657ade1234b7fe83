#pragma once

#include "common/SocketAddress.h"
#include "knock/KnockSequencer.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tarrowin {

// The address families a run may use: any (IPv4 first), or only one.
enum class IpFamily { Any, IPv4, IPv6 };

// Resolves a host text to one address by the client's name rules: four dotted decimal numbers
// 0..255 are the address, "LOCALHOST" in any case is 127.0.0.1, an IPv6 address literal (with or
// without brackets, with an optional zone) is that address, anything else goes to the system
// resolver. Failures throw SocketError with a "Socket Error # " text.
class HostResolver {
public:
    virtual ~HostResolver() = default;
    // The address a knock goes to (port 0).
    virtual SocketAddress resolve(std::u16string_view host, IpFamily family) const = 0;
    // The name an address is registered under (a reverse lookup through the system resolver), or
    // nothing. No knock asks for it; the echo component does, for a target given as an address.
    virtual std::optional<std::u16string> nameOf(const SocketAddress& address) const;
};

// The resolver backed by the system's getaddrinfo.
const HostResolver& SystemResolver();

// One TCP knock on ctx.hostText(): the low 16 bits of port, a 1 ms connection attempt, and on
// success the knock line and an orderly close. Never throws a network failure; reports only a
// host that cannot be found ("Host not found", then the failure text in the log).
void KnockTcp(std::int32_t port, KnockContext& ctx, const HostResolver& resolver = SystemResolver(),
              IpFamily family = IpFamily::Any);

// One UDP knock on ctx.hostText(): one datagram holding the local time text. Same reporting.
void KnockUdp(std::int32_t port, KnockContext& ctx, const HostResolver& resolver = SystemResolver(),
              IpFamily family = IpFamily::Any);

// Sends the one packet of an "SP" command to ctx.hostText() and wipes its keys. A host that
// cannot be found is reported as a knock reports it; another failure to send is logged. A missing
// allow address that the route cannot give (a packet over IPv6) throws SpaFieldError.
void KnockSpa(SpaCommand& command, KnockContext& ctx, const HostResolver& resolver = SystemResolver(),
              IpFamily family = IpFamily::Any);

// An environment whose knocks go to the network and whose pauses sleep the calling thread.
// Front ends supply the host, the log, the message box and the auto-delay switch.
class NetworkKnockEnvironment : public KnockEnvironment {
public:
    explicit NetworkKnockEnvironment(const HostResolver& resolver = SystemResolver(),
                                     IpFamily family = IpFamily::Any)
        : resolver_(resolver), family_(family) {}
    void knockTcp(std::int32_t port) override { KnockTcp(port, *this, resolver_, family_); }
    void knockUdp(std::int32_t port) override { KnockUdp(port, *this, resolver_, family_); }
    void sendSpa(SpaCommand& command) override { KnockSpa(command, *this, resolver_, family_); }
    void sleepMs(std::int32_t ms) override;

private:
    const HostResolver& resolver_;
    IpFamily family_;
};

} // namespace tarrowin
