/*
 * Binds a UDP socket to a loopback port the system picks and hands out datagrams one per call,
 * each with its payload and the sender's port.
 */
#include "support/LoopbackUdpReceiver.h"

#include "support/LoopbackTcpListener.h"

#include <stdexcept>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

namespace tarrowin::test {

LoopbackUdpReceiver::LoopbackUdpReceiver(int family) : socket_(OpenSocket(family, SOCK_DGRAM)) {
    const SocketAddress sa = LoopbackAddress(family);
    if (::bind(socket_.fd(), sa.get(), sa.size()) != 0) {
        throw std::runtime_error("cannot bind a UDP socket on loopback");
    }
    // The bind asked for port 0, so the real port is known only after it.
    port_ = BoundPort(socket_);
}

std::optional<Datagram> LoopbackUdpReceiver::receive(std::chrono::milliseconds timeout) {
    pollfd pfd{socket_.fd(), POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0) {
        return std::nullopt;
    }
    // Larger than the biggest ordinary UDP payload (65507 bytes over IPv4), so recvfrom cuts
    // nothing off.
    char buffer[65536];
    sockaddr_storage from{};
    socklen_t len = sizeof from;
    const ssize_t n =
        ::recvfrom(socket_.fd(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) {
        return std::nullopt;
    }
    return Datagram{std::string(buffer, static_cast<std::size_t>(n)),
                    SocketAddress::FromSockaddr(reinterpret_cast<const sockaddr*>(&from), len)->port()};
}

} // namespace tarrowin::test
