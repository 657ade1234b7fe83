#pragma once

#include "common/Exception.h"
#include "common/Secret.h"
#include "spa/SpaCrypto.h"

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

// "N:": the server forwards connections to its port `port` on to the port of A: at `address`
// (an internal host), or at the server itself when there is no address (local NAT).
struct SpaNat {
    std::optional<std::u16string> address; // dotted IPv4
    std::uint16_t port = 0;
};

// The body of an "SP" command: blank-separated fields A:proto/port[,proto/port...], K:key,
// H:key (both Base64), P:port, S:address, T:seconds, N:[address,]port and D:digest.
struct SpaCommand {
    std::u16string access; // as given after "A:"
    SecretBytes rijndaelKey;
    SecretBytes hmacKey;
    std::uint16_t port = DefaultSpaPort;
    std::optional<std::u16string> allowAddress; // "S:", dotted IPv4; none: the local address toward the host
    std::optional<std::uint16_t> timeout;       // "T:", seconds; none: the server's own
    std::optional<SpaNat> nat;
    DigestKind hmacDigest = DigestKind::Sha256; // "D:"
};

// Reads the body (the command after "SP"); throws SpaFieldError naming the first bad field.
SpaCommand ParseSpaCommand(std::u16string_view body);

// The text of an SpaFieldError for a field.
std::u16string SpaFieldProblem(std::u16string_view field, std::u16string_view problem);

} // namespace tarrowin
