#pragma once

#include "common/SocketHandle.h"

#include <QString>

#include <vector>

namespace tarrowin::test {

// Every packet that leaves through "lo" of a network namespace, from its creation on.
class LoopbackCapture {
public:
    explicit LoopbackCapture(const QString& namespaceName);
    bool ok() const { return socket_.isOpen(); }

    struct Segment {
        int protocol = 0; // IPPROTO_TCP or IPPROTO_UDP
        quint16 sourcePort = 0;
        quint16 destinationPort = 0;
        quint8 tcpFlags = 0;
    };
    // The IPv6 TCP and UDP packets captured since the last call.
    std::vector<Segment> takeIPv6();

private:
    SocketHandle socket_;
};

} // namespace tarrowin::test
