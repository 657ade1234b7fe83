#include "cli/PingCommand.h"

#include "cli/CliMode.h"
#include "cli/ExitCodes.h"
#include "common/Exception.h"
#include "icmp/EchoProbe.h"
#include "knock/NetworkKnock.h"

namespace tarrowin::cli {

int RunPingMode(const QStringList& args) {
    QStringList positional = args;
    IpFamily family = IpFamily::Any;
    if (!positional.isEmpty() &&
        (positional.first() == QLatin1String("-4") || positional.first() == QLatin1String("-6"))) {
        family = positional.takeFirst() == QLatin1String("-4") ? IpFamily::IPv4 : IpFamily::IPv6;
    }
    if (positional.size() != 1)
        return UsageError(QStringLiteral("--ping takes one HOST"));

    // The knock's reading of the host: a dotted address is never looked up backwards, so the
    // probe does not wait for a resolver that does not answer.
    SocketAddress target;
    try {
        target = SystemResolver().resolve(positional.first(), family);
    } catch (const Exception&) {
        PrintLine(stdout, QStringLiteral("not resolved"));
        return NotResolved;
    }
    static const std::uint8_t kData[] = {0xAA}; // one data byte, as the window's component sends
    const EchoResult result = EchoProbe().send(target, kData, 3000);
    switch (result.outcome) {
    case EchoResult::Reply:
        PrintLine(
            stdout,
            QStringLiteral("reply from %1 in %2 ms").arg(result.from.text(), QString::number(result.rttMs)));
        return Success;
    case EchoResult::NoSocket:
        PrintError(QStringLiteral("no ICMP socket: needs root, CAP_NET_RAW or a group in "
                                  "net.ipv4.ping_group_range"));
        return NoIcmpSocket;
    case EchoResult::NoReply:
        break;
    }
    PrintLine(stdout, QStringLiteral("no reply"));
    return NoReply;
}

} // namespace tarrowin::cli
