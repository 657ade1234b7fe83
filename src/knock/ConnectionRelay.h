#pragma once

#include "common/SocketHandle.h"

#include <cstdint>

namespace tarrowin {

// How a relay ended.
enum class RelayEnd {
    Finished,       // both directions came to their end
    OutputClosed,   // nobody reads the output any more (the program on the other side went away)
    ConnectionLost, // the connection failed midway (reset, timed out); error tells why
    Stopped,        // asked to stop before the end
};

struct RelayResult {
    RelayEnd end = RelayEnd::Finished;
    int error = 0;              // the errno of a lost connection
    std::uint64_t sent = 0;     // bytes from the input to the connection
    std::uint64_t received = 0; // bytes from the connection to the output
};

// Joins input and output to a connected stream socket until both directions have ended: what is
// read from input goes to the connection, and its end shuts down the connection's sending side;
// what comes from the connection goes to output, and its end ends the output (a socket is shut
// down for writing, anything else is closed, its number then standing for /dev/null).
// Bytes move through a kernel pipe (splice) where both ends allow it, else through a buffer of
// kRelayBufferSize. TCP urgent data is out of band: the urgent byte is left out, as a plain read
// leaves it out, and the bytes around it go through. The relay waits in poll, never spins, and
// SIGPIPE cannot end the program while it runs. The connection is closed when it returns.
RelayResult RelayConnection(int input, int output, SocketHandle connection);

// The same relay between two connected stream sockets: client stands for both input and output
// (its end of input shuts down the connection's sending side, the connection's end shuts down the
// client's; "sent" counts from the client, "received" to it; the client going away is
// OutputClosed). Ends with Stopped as soon as stop (a descriptor, or -1 for none) is readable.
// Both sockets are closed when it returns.
RelayResult RelaySockets(SocketHandle client, SocketHandle connection, int stop = -1);

inline constexpr int kRelayBufferSize = 64 * 1024;

} // namespace tarrowin
