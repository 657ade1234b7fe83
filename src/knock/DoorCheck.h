#pragma once

#include "common/SocketAddress.h"
#include "common/SocketHandle.h"

#include <atomic>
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

// Attempts open at once in one wait. Against a firewall that drops SYNs a new attempt starts every
// kRetryWhileUnanswered; beyond this many the oldest is given up for it (its own SYN would only be
// sent again after a second or more, long after the newer ones), so a long wait holds a few
// descriptors, not one per tenth of a second.
inline constexpr int kDoorAttemptsPerWait = 16;

// Slots for the attempts of all the waits that share it; thread-safe.
class DoorAttemptBudget {
public:
    explicit DoorAttemptBudget(int slots) : free_(slots) {}
    DoorAttemptBudget(const DoorAttemptBudget&) = delete;
    DoorAttemptBudget& operator=(const DoorAttemptBudget&) = delete;

    bool take() noexcept;
    void giveBack() noexcept { free_.fetch_add(1, std::memory_order_release); }

private:
    std::atomic<int> free_;
};

struct DoorWaitLimits {
    int attemptsPerWait = kDoorAttemptsPerWait;
    // With no slot free no new attempt starts; the wait goes on with those it has and tries again
    // after kRetryAfterFailure.
    DoorAttemptBudget* shared = nullptr;
    // Readable: the wait ends at once, answered Silent. -1 for none.
    int stop = -1;
};

// Waits up to timeoutMs for the door: TCP connection attempts to port on the address, a new one
// about every kRetryAfterFailure after a failure and every kRetryWhileUnanswered while others are
// unanswered; those stay open (up to the limits), and the first that connects wins, the others
// being dropped. When none connects, the answer is what the latest attempt found.
DoorResult WaitForDoor(const SocketAddress& address, std::uint16_t port, int timeoutMs,
                       const DoorWaitLimits& limits = {});

} // namespace tarrowin
