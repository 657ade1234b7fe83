#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>

namespace tarrowin {

// An IPv4 or IPv6 socket address (address, port and, for IPv6, the zone's interface index).
class SocketAddress {
public:
    SocketAddress() = default; // no address: family() is AF_UNSPEC

    // The address in host byte order.
    static SocketAddress IPv4(std::uint32_t address, std::uint16_t port = 0);
    static SocketAddress IPv6(const in6_addr& address, std::uint32_t scopeId = 0, std::uint16_t port = 0);
    // Nothing for a family other than AF_INET and AF_INET6, or a size too small for it.
    static std::optional<SocketAddress> FromSockaddr(const sockaddr* address, socklen_t size);

    int family() const noexcept { return storage_.ss_family; }
    bool isIPv6() const noexcept { return family() == AF_INET6; }
    std::uint16_t port() const noexcept;
    SocketAddress withPort(std::uint16_t port) const;

    const sockaddr* get() const noexcept { return reinterpret_cast<const sockaddr*>(&storage_); }
    socklen_t size() const noexcept;

    // The IPv4 address an IPv4-mapped IPv6 one (::ffff:a.b.c.d) leads to; any other unchanged.
    SocketAddress unmapped() const;

    // The numeric text of the address without the port ("127.0.0.1", "::1", "fe80::1%2").
    std::string text() const;

    bool operator==(const SocketAddress& other) const;

private:
    sockaddr_storage storage_{};
};

} // namespace tarrowin
