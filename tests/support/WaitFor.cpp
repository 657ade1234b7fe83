/*
 * Polls on the calling thread, testing the condition before the clock, so that even a zero timeout
 * gives it one try.
 */
#include "support/WaitFor.h"

#include <thread>

namespace tarrowin::test {

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace tarrowin::test
