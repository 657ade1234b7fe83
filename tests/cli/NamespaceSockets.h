#pragma once

#include "knock/Socket.h"

#include <QString>

#include <functional>
#include <vector>

namespace tarrowin::test {

// Runs fn with the calling thread inside the named network namespace ("ip netns add"), then puts
// the thread back. Sockets made by fn stay in that namespace. False when the switch fails.
bool InNetworkNamespace(const QString& name, const std::function<void()>& fn);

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
