#pragma once

#include "spa/SecretBytes.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>

namespace tarrowin {

// The values of a packet that change from one send to the next. Fresh ones come from the
// kernel's random source and clock; tests fix them to compare with known answers.
struct SpaNonce {
    QByteArray randomDigits;           // 16 decimal digits
    std::array<unsigned char, 8> salt; // of the key derivation
    std::int64_t unixTime = 0;
};

// What one access request says and the keys it is sealed with.
struct SpaRequest {
    QString user;         // sent as the packet's user name
    QString allowAddress; // dotted IPv4: the address the server is to open the ports for
    QString access;       // "proto/port[,proto/port...]"
    SecretBytes rijndaelKey;
    SecretBytes hmacKey;
};

// The plain text of an access request before encryption: the fields joined with ":" and the
// SHA-256 digest of all of them (delimiters included) appended, Base64 without trailing "=".
QByteArray SpaPlainText(const SpaRequest& request, const SpaNonce& nonce);

// The datagram: the plain text encrypted with AES-256-CBC (key and IV by EVP_BytesToKey with MD5,
// one round, the salt), "Salted__" + salt + ciphertext in Base64 without "=" and without its
// constant first 10 characters, then the HMAC-SHA256 of the Base64 text with those characters.
QByteArray SealSpaPacket(const QByteArray& plainText, const SpaRequest& request,
                         const std::array<unsigned char, 8>& salt);

// A nonce from the kernel's random source and the current time.
SpaNonce FreshSpaNonce();

// Random bytes from the kernel's random source; throws Exception when there are none.
void FillRandom(unsigned char* data, std::size_t size);

// The user name the packet carries: the login name of the real user.
QString SpaUserName();

// Base64 without trailing "=", as every Base64 field of the packet is written.
QByteArray SpaBase64(const QByteArray& bytes);

} // namespace tarrowin
