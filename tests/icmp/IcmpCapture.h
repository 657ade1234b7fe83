#pragma once

#include "support/IsolatedChild.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarrowin::test {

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
