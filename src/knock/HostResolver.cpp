#include "knock/HostResolver.h"

#include "common/AddressLookup.h"

#include <QUrl>

#include <cstring>

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tarrowin {

namespace {

constexpr quint32 kLoopback = 0x7F000001; // 127.0.0.1

std::optional<quint32> DottedQuad(const QString& host) {
    const QStringList parts = host.split(u'.');
    if (parts.size() != 4) {
        return std::nullopt;
    }
    quint32 address = 0;
    for (const QString& part : parts) {
        if (part.isEmpty()) {
            return std::nullopt;
        }
        quint32 value = 0;
        for (const QChar c : part) {
            if (c < u'0' || c > u'9') {
                return std::nullopt;
            }
            value = value * 10 + (c.unicode() - u'0');
            if (value > 255) {
                return std::nullopt;
            }
        }
        address = (address << 8) | value;
    }
    return address;
}

bool IsAscii(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() > 0x7F) {
            return false;
        }
    }
    return true;
}

SocketError HostNotFound() {
    return SocketError(kHostNotFound, QStringLiteral("Host not found."));
}

// An address literal of the family the run may not use: silent, like every failure but 11001.
SocketError WrongFamily() {
    return SocketError(EAFNOSUPPORT, QStringLiteral("Address family not supported by protocol."));
}

bool IsLocalhost(const QString& host) {
    return host.size() == 9 && IsAscii(host) && host.compare(u"LOCALHOST", Qt::CaseInsensitive) == 0;
}

// The ASCII form the system resolver is asked for: the name itself, or its IDNA form.
QByteArray AsciiName(const QString& host) {
    // A name holding NUL would be cut short by the C interface: no such host can exist.
    if (host.contains(QChar(u'\0'))) {
        throw HostNotFound();
    }
    if (IsAscii(host)) {
        return host.toLatin1();
    }
    const QByteArray ace = QUrl::toAce(host);
    if (ace.isEmpty()) {
        // Not a valid internationalised name, so no host of that name exists.
        throw HostNotFound();
    }
    return ace;
}

// A name that the resolver knows without an address of the asked family, or does not know.
bool NoAddressOfThatFamily(const SocketError& e) {
    return e.code() == kHostNotFound || e.code() == kNoData;
}

} // namespace

std::optional<quint32> LiteralIPv4(const QString& host) {
    if (IsLocalhost(host)) {
        return kLoopback;
    }
    return DottedQuad(host);
}

std::optional<SocketAddress> LiteralIPv6(const QString& host) {
    if (!IsAscii(host) || !host.contains(u':')) {
        return std::nullopt;
    }
    QString text = host;
    if (text.startsWith(u'[') && text.endsWith(u']')) {
        text = text.mid(1, text.size() - 2);
    }
    const qsizetype percent = text.indexOf(u'%');
    const QByteArray address = text.left(percent).toLatin1();
    in6_addr parsed{};
    if (address.contains('\0') || ::inet_pton(AF_INET6, address.constData(), &parsed) != 1) {
        return std::nullopt;
    }
    quint32 scope = 0;
    if (percent >= 0) {
        const QString zone = text.mid(percent + 1);
        bool numeric = false;
        scope = zone.toUInt(&numeric, 10);
        if (!numeric && !zone.isEmpty() && !zone.contains(QChar(u'\0'))) {
            scope = ::if_nametoindex(zone.toLatin1().constData());
        }
        if (scope == 0) {
            throw SocketError(ENXIO, QStringLiteral("No such device or address."));
        }
    }
    return SocketAddress::IPv6(parsed, scope);
}

SocketError ResolverFailure(int gaiCode, int savedErrno) {
    switch (gaiCode) {
    case EAI_NONAME:
        return HostNotFound();
    case EAI_AGAIN:
        return SocketError(kTryAgain, QStringLiteral("Non-authoritative host not found."));
    case EAI_FAIL:
        return SocketError(kNoRecovery, QStringLiteral("This is a non-recoverable error."));
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
        return SocketError(kNoData, QStringLiteral("Valid name, no data record of requested type."));
    case EAI_SYSTEM:
        return SocketError(savedErrno, QStringLiteral("System error during name lookup."));
    default:
        return SocketError(kNoRecovery, QString::fromLocal8Bit(::gai_strerror(gaiCode)) + QLatin1Char('.'));
    }
}

SocketAddress LookupAddress(const QByteArray& asciiName, int family) {
    const AddressLookupResult found = LookupAddresses(asciiName, family);
    if (found.gaiCode != 0) {
        throw ResolverFailure(found.gaiCode, found.savedErrno);
    }
    return found.addresses.front();
}

quint32 LookupIPv4(const QByteArray& asciiName) {
    const SocketAddress address = LookupAddress(asciiName, AF_INET);
    return ntohl(reinterpret_cast<const sockaddr_in*>(address.get())->sin_addr.s_addr);
}

SocketAddress HostResolver::resolve(const QString& host, IpFamily family) const {
    if (family == IpFamily::IPv6) {
        throw ResolverFailure(EAI_NODATA);
    }
    return SocketAddress::IPv4(resolveIPv4(host));
}

std::optional<QString> HostResolver::nameOf(const SocketAddress& address) const {
    char name[NI_MAXHOST] = {};
    if (::getnameinfo(address.get(), address.size(), name, sizeof name, nullptr, 0, NI_NAMEREQD) != 0) {
        return std::nullopt;
    }
    return QString::fromLocal8Bit(name);
}

NameRuleResolver::NameRuleResolver(Lookup lookup)
    : lookup_([lookup = std::move(lookup)](const QByteArray& asciiName, int family) {
          if (family != AF_INET) {
              throw ResolverFailure(EAI_NODATA);
          }
          return SocketAddress::IPv4(lookup(asciiName));
      }) {}

quint32 NameRuleResolver::resolveIPv4(const QString& host) const {
    if (const auto literal = LiteralIPv4(host)) {
        return *literal;
    }
    const SocketAddress address = lookup_(AsciiName(host), AF_INET);
    return ntohl(reinterpret_cast<const sockaddr_in*>(address.get())->sin_addr.s_addr);
}

SocketAddress NameRuleResolver::resolve(const QString& host, IpFamily family) const {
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
    const QByteArray name = AsciiName(host);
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
    static const NameRuleResolver resolver{NameRuleResolver::AddressLookup(&LookupAddress)};
    return resolver;
}

} // namespace tarrowin
