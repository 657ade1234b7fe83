#pragma once

#include "common/Exception.h"
#include "spa/SecretBytes.h"

#include <QString>
#include <QtGlobal>

#include <optional>

namespace tarrowin {

// A field of an "SP" command that is missing or malformed. Its text names the field and never
// holds a key.
class SpaFieldError : public EConvertError {
public:
    using EConvertError::EConvertError;
};

inline constexpr quint16 DefaultSpaPort = 62201;
inline constexpr int MaxRijndaelKeyBytes = 32; // AES-256
inline constexpr int MaxHmacKeyBytes = 128;    // the largest block of the server's HMAC digests

// The body of an "SP" command: blank-separated fields A:proto/port[,proto/port...], K:key,
// H:key (both Base64), P:port and S:address.
struct SpaCommand {
    QString access; // as given after "A:"
    SecretBytes rijndaelKey;
    SecretBytes hmacKey;
    quint16 port = DefaultSpaPort;
    std::optional<QString> allowAddress; // "S:", dotted IPv4; none: the local address toward the host
};

// Reads the body (the command after "SP"); throws SpaFieldError naming the first bad field.
SpaCommand ParseSpaCommand(const QString& body);

// The text of an SpaFieldError for a field.
QString SpaFieldProblem(const QString& field, const QString& problem);

} // namespace tarrowin
