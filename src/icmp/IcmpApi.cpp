/*
 * Sends IPv4 echo requests and packs the reply into a record in the caller's buffer. A handle may
 * hold either kind of socket, so each send asks the socket for its type. It then sets the options,
 * transmits and polls until the deadline, reading through ReceiveOne, which brings both kinds to
 * one form. The first message that matches goes to FillReply. Calls share the sequence counter and
 * whatever options an earlier send left on the same socket.
 */
#include "icmp/IcmpApi.h"

#include "icmp/IcmpEchoPacket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <random>

namespace tarrowin::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Sequence numbers run on across all handles of the process, so that a late answer to an earlier
// request never matches a later one.
std::atomic<std::uint16_t> g_nextSequence{static_cast<std::uint16_t>(std::random_device{}())};

bool IsDatagramSocket(int fd, bool& datagram) {
    int type = 0;
    socklen_t len = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0)
        return false;
    datagram = type == SOCK_DGRAM;
    return true;
}

// The options are set on the socket itself and outlast the call, so type of service, fragmentation
// and IP options are written every time, even when unchanged. A TTL of 0 leaves the socket's
// current one in place.
bool ApplyOptions(int fd, const TIPOptionInformation* options) {
    const TIPOptionInformation none;
    const TIPOptionInformation& o = options ? *options : none;
    if (o.TTL != 0) {
        const int ttl = o.TTL;
        if (::setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0)
            return false;
    }
    const int tos = o.TOS;
    // IP_PMTUDISC_DO sets the don't-fragment bit on what is sent; IP_PMTUDISC_DONT leaves it
    // clear.
    const int pmtu = (o.Flags & IP_FLAG_DF) ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
    // A null pointer with length 0 clears IP options set by an earlier send on this handle.
    const void* ipOptions = o.OptionsSize != 0 ? o.OptionsData : nullptr;
    const socklen_t ipOptionsSize = ipOptions ? o.OptionsSize : 0;
    return ::setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos) == 0 &&
           ::setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &pmtu, sizeof pmtu) == 0 &&
           ::setsockopt(fd, IPPROTO_IP, IP_OPTIONS, ipOptions, ipOptionsSize) == 0;
}

// What arrived on the socket, reduced to what an echo reply record needs.
struct Received {
    std::uint32_t source = 0;
    std::uint8_t ttl = 0;
    std::uint8_t tos = 0;
    bool dontFragment = false;
    // Points into the caller's receive buffer, so it holds only until the next read.
    std::span<const std::uint8_t> icmp;
};

// Reads one message; false when there is nothing (more) to read or the socket failed.
bool ReceiveOne(int fd, bool datagram, std::span<std::uint8_t> buffer, Received& out, bool& failed) {
    sockaddr_in from{};
    // Room for two control messages, the TTL and the type of service, each counted as an int.
    std::array<char, CMSG_SPACE(sizeof(int)) * 2> control{};
    iovec iov{buffer.data(), buffer.size()};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    const ssize_t n = ::recvmsg(fd, &msg, 0);
    if (n < 0) {
        // An empty queue or an interrupted call is no failure: the caller goes back to polling.
        // Any other error ends the request.
        failed = errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
        return false;
    }
    const auto bytes = std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n));
    out = Received{};
    if (!datagram) {
        const auto ip = icmp::ParseIPv4(bytes);
        // True with an empty icmp span: the message was read but is of no use, and false would
        // make the caller stop before the queue is empty.
        if (!ip || ip->protocol != IPPROTO_ICMP)
            return true;
        out.source = ip->source;
        out.ttl = ip->ttl;
        out.tos = ip->tos;
        out.dontFragment = ip->dontFragment;
        out.icmp = ip->payload;
        return true;
    }
    // A datagram socket delivers no IP header, so the source comes from the socket address and the
    // TTL and type of service from control messages. The don't-fragment bit is not reported and
    // stays false.
    out.source = from.sin_addr.s_addr;
    out.icmp = bytes;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != IPPROTO_IP)
            continue;
        // Linux passes the TTL as an int but the type of service as a single byte, hence the two
        // ways of reading.
        if (c->cmsg_type == IP_TTL) {
            int ttl = 0;
            std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
            out.ttl = static_cast<std::uint8_t>(ttl);
        } else if (c->cmsg_type == IP_TOS) {
            out.tos = *reinterpret_cast<const std::uint8_t*>(CMSG_DATA(c));
        }
    }
    return true;
}

// Lays the record at the start of the buffer and the echoed data right behind it, with Data
// pointing there, so the caller must keep the buffer as long as it uses the record.
void FillReply(const Received& r, const icmp::EchoMessage& echo, std::uint32_t rtt, void* replyBuffer,
               std::uint32_t replySize) {
    auto* reply = new (replyBuffer) TIcmpEchoReply{};
    reply->Address = r.source;
    reply->Status = IP_SUCCESS;
    reply->RTT = rtt;
    // Cannot wrap, as IcmpSendEcho refuses a buffer smaller than the record. Data that does not
    // fit is cut: 32 echoed bytes with room for 8 give a DataSize of 8. The 0xFFFF limit keeps the
    // size within its 16-bit field.
    const std::size_t room = replySize - sizeof(TIcmpEchoReply);
    const std::size_t size = std::min({echo.data.size(), room, std::size_t{0xFFFF}});
    reply->DataSize = static_cast<std::uint16_t>(size);
    if (room > 0) {
        auto* data = static_cast<std::uint8_t*>(replyBuffer) + sizeof(TIcmpEchoReply);
        if (size > 0)
            std::memcpy(data, echo.data.data(), size);
        reply->Data = data;
    }
    reply->Options.TTL = r.ttl;
    reply->Options.TOS = r.tos;
    reply->Options.Flags = r.dontFragment ? IP_FLAG_DF : 0;
}

} // namespace

// Prefers the unprivileged datagram kind (allowed by net.ipv4.ping_group_range; the kernel then
// picks the identifier and hands this socket only the replies that carry it), else the raw kind
// (root or CAP_NET_RAW; it receives every ICMP message that reaches the host).
SocketHandle IcmpCreateFile() {
    for (const int kind : {SOCK_DGRAM, SOCK_RAW}) {
        SocketHandle socket(::socket(AF_INET, kind | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP));
        if (!socket.isOpen()) {
            continue;
        }
        const int on = 1;
        if (kind == SOCK_DGRAM && (::setsockopt(socket.fd(), IPPROTO_IP, IP_RECVTTL, &on, sizeof on) != 0 ||
                                   ::setsockopt(socket.fd(), IPPROTO_IP, IP_RECVTOS, &on, sizeof on) != 0)) {
            // A datagram socket that cannot report TTL and type of service is passed over for the
            // raw kind, which reads them from the IP header.
            continue;
        }
        return socket;
    }
    return SocketHandle();
}

// Returns whether there was something to close, so a second call on the same handle gives false.
bool IcmpCloseHandle(SocketHandle& handle) {
    const bool open = handle.isOpen();
    handle.reset();
    return open;
}

// Returns the number of records written, 1 or 0. The reply buffer is touched only when a matching
// reply has come, so after 0 it is as the caller left it.
std::uint32_t IcmpSendEcho(TIcmpHandle handle, std::uint32_t destination, const void* requestData,
                           std::uint16_t requestSize, const TIPOptionInformation* options, void* replyBuffer,
                           std::uint32_t replySize, std::uint32_t timeoutMs) {
    bool datagram = false;
    if (handle < 0 || !replyBuffer || replySize < sizeof(TIcmpEchoReply) || (requestSize && !requestData) ||
        !IsDatagramSocket(handle, datagram) || !ApplyOptions(handle, options))
        return 0;

    // A raw socket sends the identifier given here; a datagram socket replaces it with its own.
    std::uint16_t identifier = static_cast<std::uint16_t>(std::random_device{}());
    const std::uint16_t sequence = g_nextSequence.fetch_add(1);
    const auto request = icmp::BuildEcho(icmp::kEchoRequest, identifier, sequence,
                                         {static_cast<const std::uint8_t*>(requestData), requestSize});
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = destination;
    const auto sentAt = Clock::now();
    if (::sendto(handle, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) != static_cast<ssize_t>(request.size()))
        return 0;
    // The kernel keeps a datagram socket's echo identifier as its local port, in network order. It
    // is certain to be assigned once the request has gone out, hence the reading after sendto.
    if (datagram) {
        sockaddr_in local{};
        socklen_t len = sizeof local;
        if (::getsockname(handle, reinterpret_cast<sockaddr*>(&local), &len) != 0)
            return 0;
        identifier = ntohs(local.sin_port);
    }

    const auto deadline = sentAt + std::chrono::milliseconds(timeoutMs);
    std::array<std::uint8_t, 65536> buffer;
    for (;;) {
        // Rounded up so that 0.3 ms left still waits 1 ms instead of polling with 0 in a tight
        // loop. A timeout of 0 sends the request and returns without waiting.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return 0;
        pollfd p{handle, POLLIN, 0};
        // Waits at most a minute at a time, which keeps the value within an int: a timeout of
        // 90000 polls for 60000, then for the remaining 30000.
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60000)));
        if (ready < 0 && errno != EINTR)
            return 0;
        if (ready <= 0)
            continue;
        Received r;
        bool failed = false;
        // One wakeup may stand for several queued messages, so the socket, which does not block,
        // is read until it has no more.
        while (ReceiveOne(handle, datagram, buffer, r, failed)) {
            const auto echo = icmp::ParseEcho(r.icmp);
            // Raw sockets see every echo on the host: our own request, other programs' traffic.
            if (!echo || echo->type != icmp::kEchoReply || echo->code != 0 ||
                echo->identifier != identifier || echo->sequence != sequence)
                continue;
            const auto rtt =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sentAt).count();
            FillReply(r, *echo, static_cast<std::uint32_t>(rtt), replyBuffer, replySize);
            return 1;
        }
        // A datagram socket reports an ICMP error about our request (unreachable and the like) here.
        if (failed)
            return 0;
    }
}

} // namespace tarrowin::platform
