#include "cli/PingCommand.h"

#include "cli/CliMode.h"
#include "cli/ExitCodes.h"
#include "icmp/IcmpUnit.h"

#include <arpa/inet.h>

namespace tarrowin::cli {

int RunPingMode(const QStringList& args) {
    if (args.size() != 1)
        return UsageError(QStringLiteral("--ping takes one HOST"));
    Ticmp icmp;
    icmp.SetHostName(args.first().toLocal8Bit().toStdString());
    if (const PIcmpEchoReply reply = icmp.ping()) {
        in_addr from{};
        from.s_addr = reply->Address;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from, text, sizeof text);
        PrintLine(stdout, QStringLiteral("reply from %1 in %2 ms").arg(QLatin1String(text)).arg(reply->RTT));
        return Success;
    }
    switch (icmp.Status()) {
    case Ticmp::StatusNotResolved:
        PrintLine(stdout, QStringLiteral("not resolved"));
        return NotResolved;
    case Ticmp::StatusNoIcmpHandle:
        PrintLine(stderr,
                  QStringLiteral("tarrowin-knock: no ICMP socket: needs root, CAP_NET_RAW or a group in "
                                 "net.ipv4.ping_group_range"));
        return NoIcmpSocket;
    default:
        PrintLine(stdout, QStringLiteral("no reply"));
        return NoReply;
    }
}

} // namespace tarrowin::cli
