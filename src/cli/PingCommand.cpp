#include "cli/PingCommand.h"

#include "cli/CliMode.h"
#include "cli/ExitCodes.h"
#include "icmp/Icmp6Echo.h"
#include "icmp/IcmpUnit.h"
#include "knock/HostResolver.h"

#include <arpa/inet.h>

namespace tarrowin::cli {

namespace {

constexpr std::uint32_t kTimeoutMs = 3000;

// Forward lookups through the system resolver; a dotted address is never looked up backwards,
// so the probe does not wait for a resolver that does not answer.
class ForwardLookupOnly : public IcmpNameLookup {
public:
    std::optional<THostEntry> HostByName(const std::string& name) override {
        return SystemNameLookup().HostByName(name);
    }
    std::optional<THostEntry> HostByAddr(std::uint32_t) override { return std::nullopt; }
};

int Reply(const QString& from, std::uint32_t rttMs) {
    PrintLine(stdout, QStringLiteral("reply from %1 in %2 ms").arg(from).arg(rttMs));
    return Success;
}

int NoIcmpSocketFound() {
    PrintLine(stderr, QStringLiteral("tarrowin-knock: no ICMP socket: needs root, CAP_NET_RAW or a group in "
                                     "net.ipv4.ping_group_range"));
    return NoIcmpSocket;
}

int NotResolvedFound() {
    PrintLine(stdout, QStringLiteral("not resolved"));
    return NotResolved;
}

int NoReplyFound() {
    PrintLine(stdout, QStringLiteral("no reply"));
    return NoReply;
}

// The host's IPv6 address by the knock's name rules, if it has one.
std::optional<SocketAddress> IPv6Target(const QString& host) {
    try {
        return SystemResolver().resolve(host, IpFamily::IPv6);
    } catch (const Exception&) {
        return std::nullopt;
    }
}

int PingIPv6Target(const SocketAddress& target) {
    const Echo6Result result = PingIPv6(target, kTimeoutMs);
    switch (result.outcome) {
    case Echo6Result::Reply:
        return Reply(target.text(), result.rttMs);
    case Echo6Result::NoSocket:
        return NoIcmpSocketFound();
    case Echo6Result::NoReply:
        break;
    }
    return NoReplyFound();
}

} // namespace

int RunPingMode(const QStringList& args) {
    QStringList positional = args;
    IpFamily family = IpFamily::Any;
    if (!positional.isEmpty() &&
        (positional.first() == QLatin1String("-4") || positional.first() == QLatin1String("-6"))) {
        family = positional.takeFirst() == QLatin1String("-4") ? IpFamily::IPv4 : IpFamily::IPv6;
    }
    if (positional.size() != 1)
        return UsageError(QStringLiteral("--ping takes one HOST"));
    const QString host = positional.first();

    // IPv6 literals, and with -6 every host, take the ICMPv6 way.
    std::optional<SocketAddress> literal;
    try {
        literal = LiteralIPv6(host);
    } catch (const Exception&) {
        return NotResolvedFound();
    }
    if (literal && family == IpFamily::IPv4)
        return NotResolvedFound();
    if (literal || family == IpFamily::IPv6) {
        const std::optional<SocketAddress> target = literal ? literal : IPv6Target(host);
        return target ? PingIPv6Target(*target) : NotResolvedFound();
    }

    ForwardLookupOnly lookup;
    Ticmp icmp(nullptr, lookup);
    icmp.SetHostName(host.toLocal8Bit().toStdString());
    if (const PIcmpEchoReply reply = icmp.ping()) {
        in_addr from{};
        from.s_addr = reply->Address;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from, text, sizeof text);
        return Reply(QLatin1String(text), reply->RTT);
    }
    switch (icmp.Status()) {
    case Ticmp::StatusNotResolved:
        // A name without an IPv4 address is probed on its IPv6 address, as a knock would be.
        if (family == IpFamily::Any && !host.isEmpty()) {
            if (const auto target = IPv6Target(host))
                return PingIPv6Target(*target);
        }
        return NotResolvedFound();
    case Ticmp::StatusNoIcmpHandle:
        return NoIcmpSocketFound();
    default:
        return NoReplyFound();
    }
}

} // namespace tarrowin::cli
