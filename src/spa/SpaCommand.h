#pragma once

#include "common/Exception.h"
#include "common/Secret.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarrowin {

// A field of an "SP" command that is missing or malformed. Its text names the field and never
// holds a value of the command: a mistyped field may hold a key.
class SpaFieldError : public EConvertError {
public:
    using EConvertError::EConvertError;
};

inline constexpr std::uint16_t DefaultSpaPort = 62201;
inline constexpr int MaxRijndaelKeyBytes = 32; // AES-256
inline constexpr int MaxHmacKeyBytes = 128;    // the largest block of the server's HMAC digests

// The body of an "SP" command: blank-separated fields A:proto/port[,proto/port...], K:key,
// H:key (both Base64), P:port and S:address.
struct SpaCommand {
    std::u16string access; // as given after "A:"
    SecretBytes rijndaelKey;
    SecretBytes hmacKey;
    std::uint16_t port = DefaultSpaPort;
    std::optional<std::u16string> allowAddress; // "S:", dotted IPv4; none: the local address toward the host
};

// Reads the body (the command after "SP"); throws SpaFieldError naming the first bad field.
SpaCommand ParseSpaCommand(std::u16string_view body);

// The text of an SpaFieldError for a field.
std::u16string SpaFieldProblem(std::u16string_view field, std::u16string_view problem);

} // namespace tarrowin
