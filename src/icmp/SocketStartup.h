#pragma once

#include <cstdint>

// Start and end of the socket layer, as the probe's set-up and tear-down call them.
namespace tarrowin::platform {

struct TWSAData {
    std::uint16_t wVersion = 0;
    std::uint16_t wHighVersion = 0;
};

// Fills data with the requested version and returns 0.
int WSAStartup(std::uint16_t versionRequested, TWSAData* data);
// Returns 0.
int WSACleanup();

} // namespace tarrowin::platform
