#pragma once

#include "common/Secret.h"
#include "spa/SpaBase64.h"
#include "spa/SpaCommand.h"
#include "spa/SpaCrypto.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tarrowin {

// The values of a packet that change from one send to the next. Fresh ones come from the
// kernel's random source and clock; tests fix them to compare with known answers.
struct SpaNonce {
    std::string randomDigits;          // 16 decimal digits
    std::array<unsigned char, 8> salt; // of the key derivation
    std::int64_t unixTime = 0;
};

// What one access request says and the keys it is sealed with.
struct SpaRequest {
    std::u16string user;         // sent as the packet's user name
    std::u16string allowAddress; // dotted IPv4: the address the server is to open the ports for
    std::u16string access;       // "proto/port[,proto/port...]"
    SecretBytes rijndaelKey;
    SecretBytes hmacKey;
    std::optional<std::uint16_t> timeout; // seconds the server is to keep the door open
    std::u16string natAccess;             // "address,port" to forward to; empty: no NAT
    bool localNat = false;                // the address of natAccess is the server's own
    DigestKind hmacDigest = DigestKind::Sha256;
};

// The request of a command, the keys moved out of it. allowAddress is used when the command has
// no S:; serverAddress (dotted IPv4, or empty when the packet goes over IPv6) is where local NAT
// forwards to. Throws SpaFieldError for local NAT without a server address.
SpaRequest MakeSpaRequest(SpaCommand& command, std::u16string_view allowAddress,
                          std::u16string_view serverAddress);

// The plain text of an access request before encryption: the fields joined with ":" and the
// SHA-256 digest of all of them (delimiters included) appended, Base64 without trailing "=".
// The message type says which of the optional fields follow the access field: the NAT access
// (Base64), then the timeout (decimal).
std::string SpaPlainText(const SpaRequest& request, const SpaNonce& nonce);

// The datagram: the plain text encrypted with AES-256-CBC (key and IV by EVP_BytesToKey with MD5,
// one round, the salt), "Salted__" + salt + ciphertext in Base64 without "=" and without its
// constant first 10 characters, then the HMAC of the Base64 text with those characters, with the
// request's digest.
std::string SealSpaPacket(const std::string& plainText, const SpaRequest& request,
                          const std::array<unsigned char, 8>& salt);

// A nonce from the kernel's random source and the current time.
SpaNonce FreshSpaNonce();

// The user name the packet carries: the login name of the real user.
std::u16string SpaUserName();

} // namespace tarrowin
