#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarrowin::test {

// How the child process is set up before its body runs.
struct ChildSetup {
    bool ownNetwork = true;               // a fresh network namespace with only "lo", up
    const char* pingGroupRange = nullptr; // net.ipv4.ping_group_range inside it; nullptr keeps "1 0"
    bool ignoreEchoes = false;            // net.ipv4.icmp_echo_ignore_all = 1: the kernel answers nothing
    bool dropNetRaw = false;              // CAP_NET_RAW dropped after the body's prepare step
};

// Runs prepare (with every privilege), then sets up privileges, then body, in a forked child, and
// returns the text body returned. When the child cannot be set up (not root), returns "SKIP: why".
std::string RunInChild(const ChildSetup& setup, const std::function<void()>& prepare,
                       const std::function<std::string()>& body);

// A raw ICMP socket that sees every ICMP packet of its namespace.
class IcmpCapture {
public:
    IcmpCapture();
    ~IcmpCapture();
    IcmpCapture(const IcmpCapture&) = delete;
    IcmpCapture& operator=(const IcmpCapture&) = delete;

    bool ok() const { return fd_ >= 0; }

    struct Packet {
        std::uint32_t source = 0;      // network byte order
        std::uint32_t destination = 0; // network byte order
        std::uint8_t ttl = 0;
        std::uint8_t type = 0;
        std::uint16_t identifier = 0;
        std::uint16_t sequence = 0;
        std::vector<std::uint8_t> data;
    };
    // The echo requests and replies received so far, waiting up to waitMs for the first one.
    std::vector<Packet> Echoes(int waitMs);
    // Sends an echo message from the address this socket is bound to (if any) to destination.
    bool Send(std::uint32_t destination, std::uint8_t type, std::uint16_t identifier, std::uint16_t sequence,
              const std::vector<std::uint8_t>& data);
    bool BindTo(const char* dotted);

private:
    int fd_ = -1;
};

std::uint32_t Address(const char* dotted);
std::string Dotted(std::uint32_t address);
std::string Hex(const std::vector<std::uint8_t>& bytes);

} // namespace tarrowin::test
