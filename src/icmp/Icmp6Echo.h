#pragma once

#include "common/SocketAddress.h"

#include <cstdint>

namespace tarrowin {

// The outcome of one ICMPv6 echo request.
struct Echo6Result {
    enum Outcome { Reply, NoReply, NoSocket } outcome = NoReply;
    std::uint32_t rttMs = 0; // for a reply
};

// Sends one ICMPv6 echo request (RFC 4443) to an IPv6 address, with the IPv4 probe's settings:
// one data byte 0xAA and a hop limit of 64; waits up to timeoutMs for the matching reply. Uses
// an unprivileged datagram socket where net.ipv4.ping_group_range allows it, else a raw one.
Echo6Result PingIPv6(const SocketAddress& target, std::uint32_t timeoutMs);

} // namespace tarrowin
