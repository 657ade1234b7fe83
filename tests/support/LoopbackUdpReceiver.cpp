#include "support/LoopbackUdpReceiver.h"

#include <stdexcept>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

namespace tarrowin::test {

LoopbackUdpReceiver::LoopbackUdpReceiver() : socket_(OpenIPv4Socket(SOCK_DGRAM)) {
    sockaddr_in sa = IPv4SocketAddress(0x7F000001, 0);
    socklen_t len = sizeof sa;
    if (::bind(socket_.fd(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
        ::getsockname(socket_.fd(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        throw std::runtime_error("cannot bind a UDP socket on loopback");
    }
    port_ = ntohs(sa.sin_port);
}

std::optional<Datagram> LoopbackUdpReceiver::receive(std::chrono::milliseconds timeout) {
    pollfd pfd{socket_.fd(), POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0) {
        return std::nullopt;
    }
    char buffer[65536];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n =
        ::recvfrom(socket_.fd(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) {
        return std::nullopt;
    }
    return Datagram{QByteArray(buffer, n), ntohs(from.sin_port)};
}

} // namespace tarrowin::test
