#pragma once

#include "cli/CliMode.h"

namespace tarrowin::cli {

inline constexpr const char* PingUsage = "--ping [-4|-6] HOST";

// Sends one echo request to HOST (ICMP, or ICMPv6 for an IPv6 address; -4 or -6 before HOST keeps
// it to one family) and prints "reply from ADDRESS in N ms" (exit Success), or
// "no reply" (NoReply) or "not resolved" (NotResolved). Without an ICMP socket it says on
// standard error what is needed and exits NoIcmpSocket.
int RunPingMode(const Arguments& args);

} // namespace tarrowin::cli
