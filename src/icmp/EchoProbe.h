#pragma once

#include "common/SocketAddress.h"
#include "common/SocketHandle.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tarrowin {

// What came of one echo request; for a reply, who sent it, after how long and the data it echoed,
// with the TTL of its packet where the socket shows it (the raw kind over IPv4), else 0.
struct EchoResult {
    enum Outcome { Reply, NoReply, NoSocket } outcome = NoReply;
    SocketAddress from;
    std::uint32_t rttMs = 0;
    std::uint8_t ttl = 0;
    std::vector<std::uint8_t> data;
};

// Sends ICMP (RFC 792) and ICMPv6 (RFC 4443) echo requests and waits for the matching reply. Its
// socket opens at the first request (again when the family changes) and stays until the probe goes:
// the unprivileged datagram kind where net.ipv4.ping_group_range allows it (the kernel then picks
// the identifier and hands the socket only its own replies), else the raw kind (root or
// CAP_NET_RAW). An IPv4-mapped IPv6 address is probed over IPv4, which is where it leads.
class EchoProbe {
public:
    // One request with the data given, a TTL (the hop limit over IPv6; 0 keeps the system's) and a
    // type of service (IPv4 only), waiting up to timeoutMs for its reply.
    EchoResult send(const SocketAddress& target, std::span<const std::uint8_t> data, std::uint32_t timeoutMs,
                    std::uint8_t ttl = 64, std::uint8_t tos = 0);

private:
    bool open(int family); // false when no socket of the family may be opened

    SocketHandle socket_;
    int family_ = AF_UNSPEC;
    bool datagram_ = false;
};

} // namespace tarrowin
