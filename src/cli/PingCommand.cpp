#include "cli/PingCommand.h"

#include "cli/ExitCodes.h"
#include "icmp/IcmpUnit.h"

#include <arpa/inet.h>

#include <ostream>

namespace tarrowin::cli {

int RunPingCommand(const std::string& host, std::ostream& out, std::ostream& err) {
    Ticmp icmp;
    icmp.SetHostName(host);
    if (const PIcmpEchoReply reply = icmp.ping()) {
        in_addr from{};
        from.s_addr = reply->Address;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from, text, sizeof text);
        out << "reply from " << text << " in " << reply->RTT << " ms\n";
        return Success;
    }
    switch (icmp.Status()) {
    case Ticmp::StatusNotResolved:
        out << "not resolved\n";
        return NotResolved;
    case Ticmp::StatusNoIcmpHandle:
        err << "no ICMP socket: needs root, CAP_NET_RAW or a group in net.ipv4.ping_group_range\n";
        return NoIcmpSocket;
    default:
        out << "no reply\n";
        return NoReply;
    }
}

} // namespace tarrowin::cli
