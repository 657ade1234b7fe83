#pragma once

#include "knock/NetworkKnock.h"
#include "knock/SocketError.h"

#include <functional>
#include <optional>
#include <string>

namespace tarrowin {

// The names that need no lookup: four dot-separated decimal numbers 0..255 (leading zeros
// allowed, never octal), and "LOCALHOST" in any mix of ASCII upper and lower case. Returns the
// address in host byte order.
std::optional<std::uint32_t> LiteralIPv4(std::u16string_view host);

// An IPv6 address literal, with or without brackets, with an optional zone after "%" (an
// interface name or index). Nothing for any other text; a zone that names no interface throws
// SocketError.
std::optional<SocketAddress> LiteralIPv6(std::u16string_view host);

// The failure of a lookup, from a getaddrinfo result code, in the codes and texts the knock logs
// (a name that does not exist: 11001 "Host not found.", the one failure a knock shows).
SocketError ResolverFailure(int gaiCode, int savedErrno = 0);

// Asks the system resolver for the first address of an ASCII name in one family (AF_INET or
// AF_INET6).
SocketAddress LookupAddress(const std::string& asciiName, int family);

// The client's name rules over a lookup of ASCII names: literal names are never looked up,
// names with non-ASCII characters are converted to their ASCII form first (IDNA2008 with the
// non-transitional mapping of UTS #46, by libidn2). A name is
// looked up for its IPv4 address; when it has none, for its IPv6 address, unless the family is
// restricted.
class NameRuleResolver : public HostResolver {
public:
    // IPv4 lookups only.
    using Lookup = std::function<std::uint32_t(const std::string& asciiName)>;
    // Lookups of one family (AF_INET, AF_INET6); failures throw SocketError.
    using AddressLookup = std::function<SocketAddress(const std::string& asciiName, int family)>;

    explicit NameRuleResolver(Lookup lookup);
    explicit NameRuleResolver(AddressLookup lookup) : lookup_(std::move(lookup)) {}
    SocketAddress resolve(std::u16string_view host, IpFamily family) const override;

private:
    AddressLookup lookup_;
};

} // namespace tarrowin
