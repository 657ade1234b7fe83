#pragma once

#include "common/SocketAddress.h"
#include "common/SocketHandle.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tarrowin {

// One echo request: its data and the IP settings it goes with (tos, dontFragment and ipOptions
// over IPv4 only; ttl is the hop limit over IPv6, 0 keeps the system's).
struct EchoRequest {
    std::span<const std::uint8_t> data;
    std::uint8_t ttl = 64;
    std::uint8_t tos = 0;
    bool dontFragment = false;
    std::span<const std::uint8_t> ipOptions;
    std::uint32_t timeoutMs = 3000;
};

// What came of one echo request; for a reply, who sent it, after how long, with what data and,
// over IPv4, the TTL and TOS of its packet.
struct EchoResult {
    enum Outcome { Reply, NoReply, NoSocket } outcome = NoReply;
    SocketAddress from;
    std::uint32_t rttMs = 0;
    std::uint8_t ttl = 0;
    std::uint8_t tos = 0;
    std::vector<std::uint8_t> data;
};

// Sends ICMP (RFC 792) and ICMPv6 (RFC 4443) echo requests and waits for the matching reply, over
// one socket per family, opened at the first request of that family and kept until the probe goes:
// the unprivileged datagram kind where net.ipv4.ping_group_range allows it (the kernel then picks
// the identifier and hands the socket only its own replies), else the raw kind (root or
// CAP_NET_RAW). An IPv4-mapped IPv6 address is probed over IPv4, which is where it leads.
class EchoProbe {
public:
    EchoResult send(const SocketAddress& target, const EchoRequest& request);

private:
    struct Channel {
        SocketHandle socket;
        bool datagram = false;
    };
    Channel* open(int family); // nullptr when no socket of the family may be opened

    Channel v4_;
    Channel v6_;
};

} // namespace tarrowin
