#pragma once

#include <iosfwd>
#include <string>

namespace tarrowin::cli {

// tarrowin-knock --ping HOST: sends one echo request to HOST and prints "reply from ADDRESS in N ms"
// (exit Success), or "no reply" (NoReply) or "not resolved" (NotResolved). Without an ICMP socket
// it says what is needed on err and exits NoIcmpSocket.
int RunPingCommand(const std::string& host, std::ostream& out, std::ostream& err);

} // namespace tarrowin::cli
