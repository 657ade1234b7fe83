/*
 * Turns a host text into a socket address, trying the forms that need no lookup first: localhost,
 * a dotted IPv4 address, then an IPv6 literal with an optional zone. Any other text is brought to
 * its ASCII form and handed to the lookup function the resolver was built with. Failures travel as
 * SocketError, and their codes matter to control flow: when either family will do, only a code
 * meaning "no such address" leads from the IPv4 lookup to the IPv6 one.
 */
#include "knock/HostResolver.h"

#include "common/AddressLookup.h"
#include "common/Text.h"

#include <cstring>
#include <memory>

#include <arpa/inet.h>
#include <idn2.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tarrowin {

namespace {

constexpr std::uint32_t kLoopback = 0x7F000001; // 127.0.0.1

std::optional<std::uint32_t> DottedQuad(std::u16string_view host) {
    std::uint32_t address = 0;
    int parts = 0;
    for (std::size_t start = 0;; ++parts) {
        const std::size_t dot = host.find(u'.', start);
        const std::u16string_view part = host.substr(start, dot == host.npos ? host.npos : dot - start);
        // Catches empty parts, as in "1..2" or "1.2.3.", and a fifth part.
        if (part.empty() || parts == 4) {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        for (const char16_t c : part) {
            if (c < u'0' || c > u'9') {
                return std::nullopt;
            }
            // Digits are read as decimal even after a leading zero, so "010" is 10. Testing the
            // range after each digit keeps a long run of them from overflowing.
            value = value * 10 + (c - u'0');
            if (value > 255) {
                return std::nullopt;
            }
        }
        address = (address << 8) | value;
        if (dot == host.npos) {
            break;
        }
        start = dot + 1;
    }
    if (parts != 3) {
        return std::nullopt;
    }
    return address;
}

SocketError HostNotFound() {
    return SocketError(kHostNotFound, u"Host not found.");
}

// An address literal of the family the run may not use: silent, like every failure but 11001.
SocketError WrongFamily() {
    return SocketError(EAFNOSUPPORT, u"Address family not supported by protocol.");
}

bool IsLocalhost(std::u16string_view host) {
    constexpr std::u16string_view kName = u"LOCALHOST";
    if (host.size() != kName.size()) {
        return false;
    }
    for (std::size_t i = 0; i < kName.size(); ++i) {
        // Only a to z are folded, by hand, so the result does not depend on the locale.
        const char16_t c = host[i] >= u'a' && host[i] <= u'z' ? char16_t(host[i] - u'a' + u'A') : host[i];
        if (c != kName[i]) {
            return false;
        }
    }
    return true;
}

// A zone given by its interface index: decimal digits, with an optional "+" and blanks around
// them, as Qt reads an unsigned number.
std::optional<std::uint32_t> ZoneNumber(std::string_view zone) {
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!zone.empty() && blank(zone.front()))
        zone.remove_prefix(1);
    while (!zone.empty() && blank(zone.back()))
        zone.remove_suffix(1);
    // The sign is removed after the blanks, so " +5 " is 5 while "+ 5" is refused for the blank
    // left inside.
    if (!zone.empty() && zone.front() == '+')
        zone.remove_prefix(1);
    if (zone.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : zone) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested at each digit, so the 64-bit value cannot overflow; 4294967295 is the largest
        // number accepted.
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// A UTF-16 unit of a surrogate pair without its other half: no character at all.
bool HasLoneSurrogate(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Steps over the second half of a valid pair, which would otherwise be taken for a
            // lone one on the next round.
            ++i;
        } else if (text[i] >= 0xD800 && text[i] <= 0xDFFF) {
            return true;
        }
    }
    return false;
}

// The ASCII form the system resolver is asked for: the name itself, or its IDNA form.
std::string AsciiName(std::u16string_view host) {
    // A name holding NUL would be cut short by the C interface: no such host can exist.
    if (host.find(u'\0') != host.npos) {
        throw HostNotFound();
    }
    if (IsAscii(host)) {
        return AsciiBytes(host);
    }
    // A name that is no valid internationalised name names no host.
    if (HasLoneSurrogate(host)) {
        throw HostNotFound();
    }
    char* converted = nullptr;
    // Nontransitional processing keeps letters such as ß instead of mapping them to ss, and the
    // NFC flag composes separate accents first. "bücher.example" becomes "xn--bcher-kva.example".
    if (::idn2_to_ascii_8z(Utf8(host).c_str(), &converted, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT) !=
        IDN2_OK) {
        throw HostNotFound();
    }
    // The library allocated the text, so its own function must free it, also when the check below
    // throws.
    const std::unique_ptr<char, decltype(&::idn2_free)> owned(converted, &::idn2_free);
    std::string ace(converted);
    // libidn2 leaves empty labels as they are; only the root's may be empty (a trailing dot).
    if (ace.empty() || ace.front() == '.' || ace.find("..") != ace.npos) {
        throw HostNotFound();
    }
    return ace;
}

// A name that the resolver knows without an address of the asked family, or does not know.
bool NoAddressOfThatFamily(const SocketError& e) {
    return e.code() == kHostNotFound || e.code() == kNoData;
}

} // namespace

std::optional<std::uint32_t> LiteralIPv4(std::u16string_view host) {
    if (IsLocalhost(host)) {
        return kLoopback;
    }
    return DottedQuad(host);
}

std::optional<SocketAddress> LiteralIPv6(std::u16string_view host) {
    // A numeric IPv6 address has at least one colon; a text without one is left for the name
    // lookup.
    if (!IsAscii(host) || host.find(u':') == host.npos) {
        return std::nullopt;
    }
    std::u16string_view text = host;
    if (text.size() >= 2 && text.front() == u'[' && text.back() == u']') {
        text = text.substr(1, text.size() - 2);
    }
    const std::size_t percent = text.find(u'%');
    // Without a percent sign the count is npos and the whole text is taken. "[fe80::1%2]" gives
    // the address "fe80::1" and the zone "2".
    const std::string address = AsciiBytes(text.substr(0, percent));
    in6_addr parsed{};
    // A NUL would end the C string early and let the text after it go unnoticed.
    if (address.find('\0') != address.npos || ::inet_pton(AF_INET6, address.c_str(), &parsed) != 1) {
        return std::nullopt;
    }
    std::uint32_t scope = 0;
    if (percent != text.npos) {
        const std::string zone = AsciiBytes(text.substr(percent + 1));
        // A number is used as the index as it stands, with no check that such an interface exists;
        // other zones are looked up as interface names.
        if (const std::optional<std::uint32_t> number = ZoneNumber(zone)) {
            scope = *number;
        } else if (!zone.empty() && zone.find('\0') == zone.npos) {
            scope = ::if_nametoindex(zone.c_str());
        }
        // Zero covers an unknown interface, an empty zone and "%0". It throws instead of returning
        // nothing, so the literal is not then looked up as a host name.
        if (scope == 0) {
            throw SocketError(ENXIO, u"No such device or address.");
        }
    }
    return SocketAddress::IPv6(parsed, scope);
}

SocketError ResolverFailure(int gaiCode, int savedErrno) {
    // savedErrno counts only for EAI_SYSTEM. It is passed in because errno may have changed since
    // the lookup failed.
    switch (gaiCode) {
    case EAI_NONAME:
        return HostNotFound();
    case EAI_AGAIN:
        return SocketError(kTryAgain, u"Non-authoritative host not found.");
    case EAI_FAIL:
        return SocketError(kNoRecovery, u"This is a non-recoverable error.");
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
        return SocketError(kNoData, u"Valid name, no data record of requested type.");
    case EAI_SYSTEM:
        return SocketError(savedErrno, u"System error during name lookup.");
    default:
        return SocketError(kNoRecovery, Utf16(::gai_strerror(gaiCode)) + u'.');
    }
}

SocketAddress LookupAddress(const std::string& asciiName, int family) {
    const AddressLookupResult found = LookupAddresses(asciiName, family);
    if (found.gaiCode != 0) {
        throw ResolverFailure(found.gaiCode, found.savedErrno);
    }
    // Relies on a lookup without an error code having found at least one address.
    return found.addresses.front();
}

std::optional<std::u16string> HostResolver::nameOf(const SocketAddress& address) const {
    char name[NI_MAXHOST] = {};
    // NI_NAMEREQD makes an address without a name fail, where getnameinfo would otherwise return
    // its numeric text.
    if (::getnameinfo(address.get(), address.size(), name, sizeof name, nullptr, 0, NI_NAMEREQD) != 0) {
        return std::nullopt;
    }
    return Utf16(name);
}

// Adapts a lookup that knows only IPv4. Its answer for any other family is the "no data" failure,
// so a resolve for either family ends with the IPv4 error.
NameRuleResolver::NameRuleResolver(Lookup lookup)
    : lookup_([lookup = std::move(lookup)](const std::string& asciiName, int family) {
          if (family != AF_INET) {
              throw ResolverFailure(EAI_NODATA);
          }
          return SocketAddress::IPv4(lookup(asciiName));
      }) {}

SocketAddress NameRuleResolver::resolve(std::u16string_view host, IpFamily family) const {
    if (family == IpFamily::IPv6 && IsLocalhost(host)) {
        return SocketAddress::IPv6(in6addr_loopback);
    }
    if (const auto literal = LiteralIPv4(host)) {
        if (family == IpFamily::IPv6) {
            throw WrongFamily();
        }
        return SocketAddress::IPv4(*literal);
    }
    if (const auto literal = LiteralIPv6(host)) {
        if (family == IpFamily::IPv4) {
            throw WrongFamily();
        }
        return *literal;
    }
    const std::string name = AsciiName(host);
    switch (family) {
    case IpFamily::IPv4:
        return lookup_(name, AF_INET);
    case IpFamily::IPv6:
        return lookup_(name, AF_INET6);
    case IpFamily::Any:
        break;
    }
    try {
        return lookup_(name, AF_INET);
    } catch (const SocketError& noIPv4) {
        // A temporary or fatal resolver failure says nothing about whether an IPv4 address exists,
        // so it is reported and not hidden behind an IPv6 attempt.
        if (!NoAddressOfThatFamily(noIPv4)) {
            throw;
        }
        try {
            return lookup_(name, AF_INET6);
        } catch (const SocketError&) {
            // A name with neither address fails as it did when only IPv4 was asked for.
            throw noIPv4;
        }
    }
}

const HostResolver& SystemResolver() {
    // Built on the first call, once even when several threads make it together, and kept until the
    // program ends, so the reference can be held.
    static const NameRuleResolver resolver{NameRuleResolver::AddressLookup(&LookupAddress)};
    return resolver;
}

} // namespace tarrowin
