#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarrowin {

// The result of a name or address lookup: the official name and the IPv4 addresses.
struct THostEntry {
    std::string Name;
    std::vector<std::uint32_t> Addresses; // network byte order
};

// The name lookups of the echo probe. Tests replace it to run without a name server.
class IcmpNameLookup {
public:
    virtual ~IcmpNameLookup() = default;
    // Forward lookup of a host name (IPv4 only); nothing when the name is not found.
    virtual std::optional<THostEntry> HostByName(const std::string& name) = 0;
    // Reverse lookup of an address in network byte order; nothing when it has no name.
    virtual std::optional<THostEntry> HostByAddr(std::uint32_t address) = 0;
};

// The system resolver (getaddrinfo and getnameinfo). Safe to use from any thread.
IcmpNameLookup& SystemNameLookup();

} // namespace tarrowin
