/*
 * Asks getaddrinfo for a name's addresses and turns its linked list into a vector without
 * duplicates. Failures come back as codes in the result, not as exceptions.
 */
#include "common/AddressLookup.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include <netdb.h>

namespace tarrowin {

AddressLookupResult LookupAddresses(const std::string& asciiName, int family, bool canonicalName) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM; // one entry per address instead of one per socket type
    hints.ai_flags = canonicalName ? AI_CANONNAME : 0;
    addrinfo* found = nullptr;
    AddressLookupResult result;
    result.gaiCode = ::getaddrinfo(asciiName.c_str(), nullptr, &hints, &found);
    if (result.gaiCode != 0) {
        // Read before any other call can change errno.
        result.savedErrno = errno;
        return result;
    }
    // Frees the list on every way out, also when a push_back throws.
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
    // getaddrinfo sets the canonical name in the first entry only.
    if (canonicalName && found && found->ai_canonname) {
        result.canonicalName = found->ai_canonname;
    }
    for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
        if (family != AF_UNSPEC && ai->ai_family != family) {
            continue;
        }
        const auto address = SocketAddress::FromSockaddr(ai->ai_addr, ai->ai_addrlen);
        // Entries that FromSockaddr cannot convert are passed over; the linear search drops
        // repeats and keeps the resolver's order.
        if (address &&
            std::find(result.addresses.begin(), result.addresses.end(), *address) == result.addresses.end()) {
            result.addresses.push_back(*address);
        }
    }
    if (result.addresses.empty()) {
        result.gaiCode = EAI_NODATA;
    }
    return result;
}

} // namespace tarrowin
