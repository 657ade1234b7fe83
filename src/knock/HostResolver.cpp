#include "knock/HostResolver.h"

#include <QUrl>

#include <cerrno>
#include <memory>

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

} // namespace

std::optional<quint32> LiteralIPv4(const QString& host) {
    if (host.size() == 9 && IsAscii(host) && host.compare(u"LOCALHOST", Qt::CaseInsensitive) == 0) {
        return kLoopback;
    }
    return DottedQuad(host);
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

quint32 LookupIPv4(const QByteArray& asciiName) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM; // one entry per address instead of one per socket type
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(asciiName.constData(), nullptr, &hints, &found);
    if (rc != 0) {
        throw ResolverFailure(rc, errno);
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
    for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addr) {
            return ntohl(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr);
        }
    }
    throw ResolverFailure(EAI_NODATA);
}

quint32 NameRuleResolver::resolveIPv4(const QString& host) const {
    if (const auto literal = LiteralIPv4(host)) {
        return *literal;
    }
    // A name holding NUL would be cut short by the C interface: no such host can exist.
    if (host.contains(QChar(u'\0'))) {
        throw HostNotFound();
    }
    if (IsAscii(host)) {
        return lookup_(host.toLatin1());
    }
    const QByteArray ace = QUrl::toAce(host);
    if (ace.isEmpty()) {
        // Not a valid internationalised name, so no host of that name exists.
        throw HostNotFound();
    }
    return lookup_(ace);
}

const HostResolver& SystemResolver() {
    static const NameRuleResolver resolver(&LookupIPv4);
    return resolver;
}

} // namespace tarrowin
