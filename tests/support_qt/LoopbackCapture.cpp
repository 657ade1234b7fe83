/*
 * Records the IP packets on a namespace's loopback through a packet socket and reduces them to
 * ports and TCP flags. The constructor opens and binds the socket; packets then queue in the
 * kernel until takeIPv6() drains them without blocking.
 */
#include "support_qt/LoopbackCapture.h"

#include "support/NetworkNamespace.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarrowin::test {

LoopbackCapture::LoopbackCapture(const QString& namespaceName) {
    // A socket stays in the namespace it was created in, so takeIPv6() can run from outside.
    InNetworkNamespace(namespaceName.toStdString(), [this] {
        // SOCK_DGRAM strips the link-layer header, so packet[0] is the first byte of the IP
        // header.
        SocketHandle socket(::socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL)));
        sockaddr_ll sa{};
        sa.sll_family = AF_PACKET;
        sa.sll_protocol = htons(ETH_P_ALL);
        sa.sll_ifindex = static_cast<int>(::if_nametoindex("lo"));
        // socket_ is set only after a successful bind, so any failure leaves ok() false.
        if (socket.isOpen() && sa.sll_ifindex > 0 &&
            ::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) {
            socket_ = std::move(socket);
        }
    });
}

std::vector<LoopbackCapture::Segment> LoopbackCapture::takeIPv6() {
    std::vector<Segment> segments;
    unsigned char packet[65536];
    for (;;) {
        sockaddr_ll from{};
        socklen_t size = sizeof from;
        const ssize_t n =
            ::recvfrom(socket_.fd(), packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (n < 0) {
            break;
        }
        // Loopback shows each packet going out and coming in; count it once. Only IPv6 packets
        // whose next header is TCP or UDP (no extension headers on loopback).
        constexpr ssize_t kHeader = 40;
        // The minimum of 48 bytes covers the IPv6 header plus the 8 bytes of a UDP header, so both
        // port reads below are in bounds.
        if (from.sll_pkttype != PACKET_OUTGOING || n < kHeader + 8 || (packet[0] >> 4) != 6 ||
            (packet[6] != IPPROTO_TCP && packet[6] != IPPROTO_UDP)) {
            continue;
        }
        const unsigned char* l4 = packet + kHeader;
        Segment s;
        s.protocol = packet[6];
        // Ports are big-endian: bytes 0x01 0xBB give 256 + 187 = 443.
        s.sourcePort = static_cast<quint16>((l4[0] << 8) | l4[1]);
        s.destinationPort = static_cast<quint16>((l4[2] << 8) | l4[3]);
        if (s.protocol == IPPROTO_TCP && n >= kHeader + 14) {
            s.tcpFlags = l4[13];
        }
        segments.push_back(s);
    }
    return segments;
}

} // namespace tarrowin::test
