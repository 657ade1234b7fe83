#pragma once

#include "common/SocketAddress.h"

#include <string>
#include <vector>

namespace tarrowin {

// What the system resolver answered for one name.
struct AddressLookupResult {
    int gaiCode = 0;                      // 0, or the getaddrinfo failure (EAI_NONAME, EAI_AGAIN, ...)
    int savedErrno = 0;                   // errno, for EAI_SYSTEM
    std::vector<SocketAddress> addresses; // each address once, in the resolver's order
    std::string canonicalName;            // when asked for; else empty
};

// The one way this system asks getaddrinfo: an ASCII name, AF_INET, AF_INET6 or AF_UNSPEC.
// A success that yields no address of the family is reported as EAI_NODATA.
AddressLookupResult LookupAddresses(const std::string& asciiName, int family, bool canonicalName = false);

} // namespace tarrowin
