#pragma once

#include <functional>
#include <string>

namespace tarrowin::test {

// How the child process is set up before its body runs.
// The child always runs in a fresh network namespace with only "lo", up.
struct ChildSetup {
    const char* pingGroupRange = nullptr; // net.ipv4.ping_group_range inside it; nullptr keeps "1 0"
    bool ignoreEchoes = false;            // net.ipv4.icmp_echo_ignore_all = 1: the kernel answers nothing
    bool dropNetRaw = false;              // CAP_NET_RAW dropped after the body's prepare step
};

// Runs prepare (with every privilege), then sets up privileges, then body, in a forked child, and
// returns the text body returned. When the child cannot be set up (not root), returns "SKIP: why".
std::string RunInChild(const ChildSetup& setup, const std::function<void()>& prepare,
                       const std::function<std::string()>& body);

} // namespace tarrowin::test
