/*
 * Wraps a sockaddr_storage so that IPv4 and IPv6 addresses can be built, changed, compared and
 * printed alike. Ports and IPv4 addresses are in host byte order at the interface and in network
 * order in the storage. The family field steers the rest: size() derives the length from it, and
 * text() and the comparison rely on that length, with 0 standing for no address.
 */
#include "common/SocketAddress.h"

#include <cstring>

#include <arpa/inet.h>
#include <netdb.h>

namespace tarrowin {

SocketAddress SocketAddress::IPv4(std::uint32_t address, std::uint16_t port) {
    SocketAddress result;
    auto* sa = reinterpret_cast<sockaddr_in*>(&result.storage_);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(port);
    sa->sin_addr.s_addr = htonl(address);
    return result;
}

SocketAddress SocketAddress::IPv6(const in6_addr& address, std::uint32_t scopeId, std::uint16_t port) {
    SocketAddress result;
    auto* sa = reinterpret_cast<sockaddr_in6*>(&result.storage_);
    sa->sin6_family = AF_INET6;
    sa->sin6_port = htons(port);
    // in6_addr is already in network order and the scope id is a plain interface index, so neither
    // is swapped.
    sa->sin6_addr = address;
    sa->sin6_scope_id = scopeId;
    return result;
}

std::optional<SocketAddress> SocketAddress::FromSockaddr(const sockaddr* address, socklen_t size) {
    if (!address) {
        return std::nullopt;
    }
    // A size larger than the family's structure is accepted; only the structure's own bytes are
    // copied below.
    const bool fits = (address->sa_family == AF_INET && size >= socklen_t(sizeof(sockaddr_in))) ||
                      (address->sa_family == AF_INET6 && size >= socklen_t(sizeof(sockaddr_in6)));
    if (!fits) {
        return std::nullopt;
    }
    SocketAddress result;
    std::memcpy(&result.storage_, address,
                address->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
    return result;
}

std::uint16_t SocketAddress::port() const noexcept {
    switch (family()) {
    case AF_INET:
        return ntohs(reinterpret_cast<const sockaddr_in*>(&storage_)->sin_port);
    case AF_INET6:
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_port);
    default:
        return 0;
    }
}

SocketAddress SocketAddress::withPort(std::uint16_t port) const {
    SocketAddress result = *this;
    if (family() == AF_INET) {
        reinterpret_cast<sockaddr_in*>(&result.storage_)->sin_port = htons(port);
    } else if (family() == AF_INET6) {
        reinterpret_cast<sockaddr_in6*>(&result.storage_)->sin6_port = htons(port);
    }
    return result;
}

socklen_t SocketAddress::size() const noexcept {
    switch (family()) {
    case AF_INET:
        return sizeof(sockaddr_in);
    case AF_INET6:
        return sizeof(sockaddr_in6);
    default:
        return 0;
    }
}

SocketAddress SocketAddress::unmapped() const {
    const in6_addr& six = reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_addr;
    if (!isIPv6() || !IN6_IS_ADDR_V4MAPPED(&six)) {
        return *this;
    }
    // The IPv4 address is the last four bytes, in network order. Bytes 7F 00 00 01 become
    // 0x7F000001 through ntohl, and IPv4() swaps them back; the port is kept and the scope id
    // dropped.
    std::uint32_t four = 0;
    std::memcpy(&four, &six.s6_addr[12], sizeof four);
    return IPv4(ntohl(four), port());
}

std::string SocketAddress::text() const {
    char host[NI_MAXHOST] = {};
    // NI_NUMERICHOST avoids a name lookup. No address or a failed conversion gives an empty
    // string.
    if (size() == 0 || ::getnameinfo(get(), size(), host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) {
        return {};
    }
    return host;
}

bool SocketAddress::operator==(const SocketAddress& other) const {
    // The sizes differ between the families, and two empty addresses are equal as no bytes are
    // compared. Port and scope id count too.
    return size() == other.size() && std::memcmp(&storage_, &other.storage_, size()) == 0;
}

} // namespace tarrowin
