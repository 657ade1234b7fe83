/*
 * Sleeps the calling thread; a zero or negative ms returns at once.
 */
#include "knock/NetworkKnock.h"

#include <chrono>
#include <thread>

namespace tarrowin {

void NetworkKnockEnvironment::sleepMs(std::int32_t ms) {
    if (ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

} // namespace tarrowin
