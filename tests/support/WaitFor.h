#pragma once

#include <chrono>
#include <functional>

namespace tarrowin::test {

// Polls a condition every 20 ms until it holds or the timeout passes.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = std::chrono::seconds(15));

} // namespace tarrowin::test
