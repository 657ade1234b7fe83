#pragma once

#include "common/SocketAddress.h"
#include "common/SocketHandle.h"
#include "knock/DoorCheck.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace tarrowin {

// Opens the door (knocks, then waits for it with the limits given, which it passes on to
// WaitForDoor) and returns the connection to the service behind it; throws Exception with the
// text to log when the door stays closed. Never runs twice at once.
using DoorOpener = std::function<SocketHandle(const DoorWaitLimits& limits)>;

struct DoorForwarderSettings {
    DoorOpener openDoor;
    // Lines worth telling (a door that stayed closed, a connection that could not be accepted);
    // called from any of the forwarder's threads, one call at a time.
    std::function<void(const std::u16string&)> log;
    // Connections served at once; further ones wait in the listener's queue. Each holds up to
    // kDescriptorsPerConnection descriptors: fewer are served when the process's limit of open
    // descriptors (RLIMIT_NOFILE) has no room for this many.
    int maxConnections = 256;
    // Connection attempts open at once, in one wait and in all together.
    int attemptsPerWait = kDoorAttemptsPerWait;
    int attemptsTotal = 64;
    // How long a connection that waited for an opening tries its own connection once it succeeded.
    int connectTimeoutMs = 10000;
};

// Serves each connection accepted on a listening socket through a door: opens the door with the
// opener, then relays the accepted connection and the one to the service both ways (as
// RelaySockets: splice, half-closes, urgent data out of band).
//
// One thread per connection, at most maxConnections (the acceptor stops accepting at that many),
// each in its own poll: a connection that waits, stalls or relays slowly holds up no other.
// Only one opening runs at a time, as a knock sequence interleaved with a second one would not
// open the door: connections that come while one is in flight wait for its outcome. The one that
// started it gets the connection the opener returned; after a success each of the others makes
// its own connection to the same address (the opener's connection's peer), as the door is open
// now; after a failure they are all closed. A connection that comes after the outcome starts the
// next opening. Connection attempts to the service are capped per wait and in total.
class DoorForwarder {
public:
    // The accepted socket, the one to the service and a pipe each way for splicing.
    static constexpr int kDescriptorsPerConnection = 6;

    // listening: a bound, listening TCP socket (ListenOn).
    DoorForwarder(SocketHandle listening, DoorForwarderSettings settings);
    // run() must have returned (it always ends with every thread joined).
    ~DoorForwarder() = default;
    DoorForwarder(const DoorForwarder&) = delete;
    DoorForwarder& operator=(const DoorForwarder&) = delete;

    // Serves until stop(); then closes the listener, ends every relay and wait (an opener is
    // waited for: it ends at once in WaitForDoor with the limits it was given) and joins every
    // thread before it returns. Call once.
    void run();
    // Asks run() to end. Async-signal-safe (one write to an eventfd): a SIGINT or SIGTERM handler
    // may call it.
    void stop() noexcept;

    struct Counts {
        int connections = 0; // accepted and not yet ended
        int waiting = 0;     // waiting for the outcome of an opening in flight
        std::uint64_t openings = 0;
    };
    Counts counts() const;
    // The connections served at once: maxConnections, or fewer for the descriptor limit.
    int maxConnections() const { return maxConnections_; }

private:
    struct Worker {
        std::thread thread;
        bool done = false;
    };

    void serve(SocketHandle client);
    SocketHandle openDoor();
    void log(const std::u16string& line);
    void reapFinished();
    void wake() noexcept;

    SocketHandle listener_;
    DoorForwarderSettings settings_;
    SocketHandle stop_; // eventfd: readable once stop() was called
    SocketHandle wake_; // eventfd: a worker ended
    DoorAttemptBudget budget_;
    DoorWaitLimits limits_;
    int maxConnections_;

    mutable std::mutex mutex_;
    std::condition_variable outcome_;
    std::list<Worker> workers_;
    bool stopping_ = false;
    bool opening_ = false;
    std::uint64_t openings_ = 0;            // started (the number of the one in flight, if any)
    std::uint64_t ended_ = 0;               // openings that came to an outcome
    std::optional<SocketAddress> openedTo_; // the last outcome: the service's address, or nothing
    int connections_ = 0;
    int waiting_ = 0;
    std::mutex logMutex_;
};

// A TCP socket bound to the address and listening; throws SocketError.
SocketHandle ListenOn(const SocketAddress& address, int backlog = 128);

// The address of "[ADDR:]PORT", ADDR a numeric IPv4 address or an IPv6 one in brackets
// ("[::1]:2222"), 127.0.0.1 when it is left out; nothing for any other text or port 0.
std::optional<SocketAddress> ListenAddressFromText(std::string_view text);

} // namespace tarrowin
