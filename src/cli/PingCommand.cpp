#include "cli/PingCommand.h"

#include "cli/CliMode.h"
#include "cli/ExitCodes.h"
#include "common/Exception.h"
#include "common/Text.h"
#include "icmp/EchoProbe.h"
#include "knock/NetworkKnock.h"

namespace tarrowin::cli {

int RunPingMode(const Arguments& args) {
    Arguments positional;
    IpFamily family = IpFamily::Any;
    bool familyGiven = false;
    for (const std::u16string& arg : args) {
        if (arg == u"-4" || arg == u"-6") {
            if (familyGiven)
                return UsageError(u"-4 or -6 is given twice");
            familyGiven = true;
            family = arg == u"-4" ? IpFamily::IPv4 : IpFamily::IPv6;
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 1)
        return UsageError(u"--ping takes one HOST");
    if (positional.front().starts_with(u'-'))
        return UsageError(u"unknown option '" + positional.front() + u"'");

    // The knock's reading of the host: a dotted address is never looked up backwards, so the
    // probe does not wait for a resolver that does not answer.
    SocketAddress target;
    try {
        target = SystemResolver().resolve(positional.front(), family);
    } catch (const Exception&) {
        PrintLine(stdout, u"not resolved");
        return NotResolved;
    }
    static const std::uint8_t kData[] = {0xAA}; // one data byte, as the window's component sends
    const EchoResult result = EchoProbe().send(target, kData, 3000);
    switch (result.outcome) {
    case EchoResult::Reply:
        PrintLine(stdout,
                  u"reply from " + Latin1(result.from.text()) + u" in " + Number(result.rttMs) + u" ms");
        return Success;
    case EchoResult::NoSocket:
        PrintError(u"no ICMP socket: needs root, CAP_NET_RAW or a group in net.ipv4.ping_group_range");
        return NoIcmpSocket;
    case EchoResult::NoReply:
        break;
    }
    PrintLine(stdout, u"no reply");
    return NoReply;
}

} // namespace tarrowin::cli
