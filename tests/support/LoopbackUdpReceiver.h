#pragma once

#include "knock/Socket.h"

#include <QByteArray>

#include <chrono>
#include <optional>

namespace tarrowin::test {

struct Datagram {
    QByteArray payload;
    quint16 sourcePort = 0;
};

// A UDP socket bound on 127.0.0.1 or ::1 (a port the system picks) that hands out what arrives.
class LoopbackUdpReceiver {
public:
    explicit LoopbackUdpReceiver(int family = AF_INET);
    quint16 port() const { return port_; }
    // The next datagram, or nothing when none arrives within the timeout.
    std::optional<Datagram> receive(std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    SocketHandle socket_;
    quint16 port_ = 0;
};

} // namespace tarrowin::test
