#pragma once

#include "knock/Socket.h"

#include <cstdint>
#include <string>

#include <chrono>
#include <optional>

namespace tarrowin::test {

struct Datagram {
    std::string payload;
    std::uint16_t sourcePort = 0;
};

// A UDP socket bound on 127.0.0.1 or ::1 (a port the system picks) that hands out what arrives.
class LoopbackUdpReceiver {
public:
    explicit LoopbackUdpReceiver(int family = AF_INET);
    std::uint16_t port() const { return port_; }
    // The next datagram, or nothing when none arrives within the timeout.
    std::optional<Datagram> receive(std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    SocketHandle socket_;
    std::uint16_t port_ = 0;
};

} // namespace tarrowin::test
