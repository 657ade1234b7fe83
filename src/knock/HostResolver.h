#pragma once

#include "knock/NetworkKnock.h"
#include "knock/SocketError.h"

#include <QByteArray>

#include <functional>
#include <optional>

namespace tarrowin {

// The names that need no lookup: four dot-separated decimal numbers 0..255 (leading zeros
// allowed, never octal), and "LOCALHOST" in any mix of ASCII upper and lower case. Returns the
// address in host byte order.
std::optional<quint32> LiteralIPv4(const QString& host);

// The failure of a lookup, from a getaddrinfo result code, with the Windows Sockets codes and
// texts (a name that does not exist: 11001 "Host not found.").
SocketError ResolverFailure(int gaiCode, int savedErrno = 0);

// Asks the system resolver for the first IPv4 address of an ASCII name.
quint32 LookupIPv4(const QByteArray& asciiName);

// The client's name rules over a lookup of ASCII names: literal names are never looked up,
// names with non-ASCII characters are converted to their ASCII (IDNA) form first.
class NameRuleResolver : public HostResolver {
public:
    using Lookup = std::function<quint32(const QByteArray& asciiName)>;
    explicit NameRuleResolver(Lookup lookup) : lookup_(std::move(lookup)) {}
    quint32 resolveIPv4(const QString& host) const override;

private:
    Lookup lookup_;
};

} // namespace tarrowin
