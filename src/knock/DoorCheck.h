#pragma once

#include "common/SocketAddress.h"
#include "common/SocketHandle.h"

#include <chrono>
#include <cstdint>

namespace tarrowin {

// What the connection attempts to a door found.
enum class DoorAnswer {
    Answered,    // an attempt connected
    Refused,     // the host refused it at once
    Silent,      // nothing came back in the time given
    Unreachable, // it failed in another way (no route, no address, ...)
};

struct DoorResult {
    DoorAnswer answer = DoorAnswer::Silent;
    std::chrono::milliseconds elapsed{0}; // from the start of the wait to the answer or the timeout
    SocketHandle connection;              // the connected socket (non-blocking) when Answered
};

// How often a new attempt starts: soon after a refusal (it costs microseconds, and the door may
// open any moment), and while earlier attempts still wait for an answer (the kernel would resend
// their SYN only after a second).
inline constexpr std::chrono::milliseconds kRetryAfterFailure{20};
inline constexpr std::chrono::milliseconds kRetryWhileUnanswered{100};

// Waits up to timeoutMs for the door: TCP connection attempts to port on the address, a new one
// about every kRetryAfterFailure after a failure and every kRetryWhileUnanswered while others are
// unanswered; those stay open, and the first that connects wins, the others being dropped. When
// none connects, the answer is what the latest attempt found.
DoorResult WaitForDoor(const SocketAddress& address, std::uint16_t port, int timeoutMs);

} // namespace tarrowin
