/*
 * Provides three kinds of TCP port on loopback: one that accepts and records connections, one that
 * is bound but does not listen, and one whose accept queue is full. Each is bound first, and its
 * port number is then read back from the socket. The recording listener has its own thread, which
 * fills connections_ under mutex_ while the test takes copies under the same mutex. That thread
 * waits in steps of 20 ms so that it soon notices stop_.
 */
#include "support/LoopbackTcpListener.h"

#include <cerrno>
#include <stdexcept>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

namespace tarrowin::test {

namespace {

SocketHandle ListeningSocket(int backlog, int family) {
    SocketHandle socket = OpenSocket(family, SOCK_STREAM);
    const SocketAddress sa = LoopbackAddress(family);
    if (::bind(socket.fd(), sa.get(), sa.size()) != 0 || ::listen(socket.fd(), backlog) != 0) {
        throw std::runtime_error("cannot listen on loopback");
    }
    return socket;
}

// A timeout, a signal and an error all give false, and serve simply tries again. The end of a
// stream counts as readable; recv then tells it from data.
bool WaitReadable(int fd, int timeoutMs) {
    pollfd pfd{fd, POLLIN, 0};
    return ::poll(&pfd, 1, timeoutMs) > 0;
}

} // namespace

SocketAddress LoopbackAddress(int family) {
    return family == AF_INET6 ? SocketAddress::IPv6(in6addr_loopback) : SocketAddress::IPv4(0x7F000001);
}

bool HaveIPv6Loopback() {
    // An IPv6 socket can often be opened on a machine without the address ::1, so it is the bind
    // that gives the answer.
    const SocketHandle socket(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const SocketAddress sa = LoopbackAddress(AF_INET6);
    return socket.isOpen() && ::bind(socket.fd(), sa.get(), sa.size()) == 0;
}

std::uint16_t BoundPort(const SocketHandle& socket) {
    // sockaddr_storage has room for an address of either family.
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        throw std::runtime_error("getsockname failed");
    }
    return SocketAddress::FromSockaddr(reinterpret_cast<const sockaddr*>(&sa), len)->port();
}

// The socket has to be listening before its port is read, and socket and greeting have to be ready
// before the thread uses them, so the order in which the class declares these members matters.
LoopbackTcpListener::LoopbackTcpListener(std::string greeting, int family)
    : listener_(ListeningSocket(64, family)), port_(BoundPort(listener_)), greeting_(std::move(greeting)),
      thread_([this] { serve(); }) {}

LoopbackTcpListener::~LoopbackTcpListener() {
    // stop_ has to be set before the join, which would otherwise wait forever for the loop in
    // serve.
    stop_ = true;
    thread_.join();
}

void LoopbackTcpListener::serve() {
    // Connections are taken one at a time, each until it ends: knocks come one after another.
    while (!stop_) {
        if (!WaitReadable(listener_.fd(), 20)) {
            continue;
        }
        SocketHandle connection(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection.isOpen()) {
            continue;
        }
        // The greeting is sent before the connection is recorded. MSG_NOSIGNAL keeps a peer that
        // has already gone from ending the test process with SIGPIPE.
        if (!greeting_.empty()) {
            ::send(connection.fd(), greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
        }
        {
            std::lock_guard lock(mutex_);
            connections_.push_back(AcceptedConnection{});
        }
        StreamEnd end = StreamEnd::Open;
        // A connection still open when stop_ is set keeps the end Open in its record.
        while (!stop_ && end == StreamEnd::Open) {
            if (!WaitReadable(connection.fd(), 20)) {
                continue;
            }
            char buffer[256];
            const ssize_t n = ::recv(connection.fd(), buffer, sizeof buffer, 0);
            // The lock is taken after recv and held just for the update. back() is still this
            // connection, because only this thread appends and it serves one at a time.
            std::lock_guard lock(mutex_);
            if (n > 0) {
                connections_.back().bytes.append(buffer, static_cast<std::size_t>(n));
            } else {
                // 0 is an orderly close by the peer; any error from recv is recorded as a reset.
                end = n == 0 ? StreamEnd::EndOfStream : StreamEnd::Reset;
                connections_.back().end = end;
            }
        }
    }
}

std::vector<AcceptedConnection> LoopbackTcpListener::waitForEnded(int count,
                                                                  std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            int ended = 0;
            for (const auto& c : connections_) {
                ended += c.end != StreamEnd::Open;
            }
            // The list is returned at the deadline too, with fewer ended connections than asked
            // for, so the caller has to check what it got.
            if (ended >= count || std::chrono::steady_clock::now() >= deadline) {
                return connections_;
            }
        }
        // The sleep comes after the lock is released, so serve can go on recording.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::vector<AcceptedConnection> LoopbackTcpListener::connections() {
    std::lock_guard lock(mutex_);
    return connections_;
}

// Since listen is not called, a connection to this port is refused, and the bound socket keeps
// other programs from taking the port meanwhile.
ClosedLoopbackPort::ClosedLoopbackPort(int family) : socket_(OpenSocket(family, SOCK_STREAM)) {
    const SocketAddress sa = LoopbackAddress(family);
    if (::bind(socket_.fd(), sa.get(), sa.size()) != 0) {
        throw std::runtime_error("cannot bind on loopback");
    }
    port_ = BoundPort(socket_);
}

UnansweredLoopbackPort::UnansweredLoopbackPort(int family)
    : listener_(ListeningSocket(0, family)), port_(BoundPort(listener_)) {
    // With a backlog of 0 the accept queue holds one connection; this one fills it, and the
    // listener then drops new SYNs without an answer.
    filler_ = OpenSocket(family, SOCK_STREAM);
    const SocketAddress to = LoopbackAddress(family).withPort(port_);
    // The kernel completes this connection without an accept, so the call returns and the
    // connection stays in the queue.
    if (::connect(filler_.fd(), to.get(), to.size()) != 0) {
        throw std::runtime_error("cannot fill the accept queue");
    }
}

void UnansweredLoopbackPort::open() {
    // Taking the waiting connection out frees its place in the queue, so the listener answers new
    // SYNs again.
    SocketHandle accepted(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
}

} // namespace tarrowin::test
