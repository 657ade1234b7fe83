#pragma once

#include "knock/Socket.h"

#include <cstdint>
#include <string>
#include <vector>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace tarrowin::test {

// How a connection that the listener accepted ended, as seen from the listener.
enum class StreamEnd { Open, EndOfStream, Reset };

struct AcceptedConnection {
    std::string bytes;
    StreamEnd end = StreamEnd::Open;
};

// The loopback address of a family (AF_INET: 127.0.0.1, AF_INET6: ::1), port 0.
SocketAddress LoopbackAddress(int family);

// Whether this machine has an IPv6 loopback address to bind to.
bool HaveIPv6Loopback();

// A TCP listener on 127.0.0.1 or ::1 (a port the system picks) that accepts every connection on a
// thread of its own, records the bytes each one sends and how it ended, and optionally greets.
class LoopbackTcpListener {
public:
    explicit LoopbackTcpListener(std::string greeting = {}, int family = AF_INET);
    ~LoopbackTcpListener();
    LoopbackTcpListener(const LoopbackTcpListener&) = delete;
    LoopbackTcpListener& operator=(const LoopbackTcpListener&) = delete;

    std::uint16_t port() const { return port_; }
    // Waits until at least count connections have ended (or the timeout passes); returns them all.
    std::vector<AcceptedConnection>
    waitForEnded(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The connections so far, ended or not.
    std::vector<AcceptedConnection> connections();

private:
    void serve();

    SocketHandle listener_;
    std::uint16_t port_ = 0;
    std::string greeting_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<AcceptedConnection> connections_;
    std::thread thread_;
};

// A loopback port that is bound but not listening for as long as this lives: connections to it
// are refused, and no one else can take the port meanwhile.
class ClosedLoopbackPort {
public:
    explicit ClosedLoopbackPort(int family = AF_INET);
    std::uint16_t port() const { return port_; }

private:
    SocketHandle socket_;
    std::uint16_t port_ = 0;
};

// A loopback port whose listener drops every new SYN (its accept queue is full), so that a
// connection attempt to it stays unanswered.
class UnansweredLoopbackPort {
public:
    explicit UnansweredLoopbackPort(int family = AF_INET);
    std::uint16_t port() const { return port_; }
    // Takes the connection that fills the queue: the next SYN is answered.
    void open();

private:
    SocketHandle listener_;
    SocketHandle filler_;
    std::uint16_t port_ = 0;
};

// The port a bound socket has.
std::uint16_t BoundPort(const SocketHandle& socket);

} // namespace tarrowin::test
