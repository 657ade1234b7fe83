#include "spa/SpaPacket.h"

#include "common/Text.h"
#include "spa/SpaCrypto.h"

#include <cstring>
#include <ctime>

#include <pwd.h>
#include <unistd.h>

namespace tarrowin {

namespace {

// The Base64 of "Salted__", which every packet would begin with: the server adds it back.
constexpr std::string_view kSaltedPrefixBase64 = "U2FsdGVkX1";
constexpr char kVersion[] = "3.0.0";

// The server's message types: access, NAT access and local NAT access, each without and with a
// timeout of the client's.
char MessageType(const SpaRequest& request) {
    const bool timeout = request.timeout.has_value();
    if (request.natAccess.empty())
        return timeout ? '3' : '1';
    if (request.localNat)
        return timeout ? '6' : '5';
    return timeout ? '4' : '2';
}

std::u16string_view PortOf(std::u16string_view protoPort) {
    return protoPort.substr(protoPort.find(u'/') + 1);
}

} // namespace

SpaRequest MakeSpaRequest(SpaCommand& command, std::u16string_view allowAddress,
                          std::u16string_view serverAddress) {
    SpaRequest request;
    request.user = SpaUserName();
    request.allowAddress = command.allowAddress ? *command.allowAddress : std::u16string(allowAddress);
    request.access = command.access;
    request.timeout = command.timeout;
    request.hmacDigest = command.hmacDigest;
    if (command.nat) {
        // The server opens the port of the access field and forwards it to the NAT access's
        // address and port: the port the client connects to goes there, the service's port
        // (A:'s) goes with the address.
        const std::u16string_view access = command.access;
        request.access = std::u16string(access.substr(0, access.find(u'/') + 1)) + Number(command.nat->port);
        request.localNat = !command.nat->address;
        if (request.localNat && serverAddress.empty())
            throw SpaFieldError(SpaFieldProblem(u"N", u"local NAT forwards to the server's IPv4 address, and "
                                                      u"the packet goes over IPv6; give N:ADDRESS,PORT"));
        request.natAccess = (request.localNat ? std::u16string(serverAddress) : *command.nat->address) + u',' +
                            std::u16string(PortOf(access));
    }
    request.rijndaelKey = std::move(command.rijndaelKey);
    request.hmacKey = std::move(command.hmacKey);
    return request;
}

std::string SpaPlainText(const SpaRequest& request, const SpaNonce& nonce) {
    std::string text = nonce.randomDigits;
    text += ':' + SpaBase64(Utf8(request.user));
    text += ':' + std::to_string(nonce.unixTime);
    text += ':';
    text += kVersion;
    text += ':';
    text += MessageType(request);
    text += ':' + SpaBase64(Utf8(request.allowAddress + u',' + request.access));
    if (!request.natAccess.empty())
        text += ':' + SpaBase64(Utf8(request.natAccess));
    if (request.timeout)
        text += ':' + std::to_string(*request.timeout);
    text += ':' + SpaBase64(Sha256(text).bytes());
    return text;
}

std::string SealSpaPacket(const std::string& plainText, const SpaRequest& request,
                          const std::array<unsigned char, 8>& salt) {
    const AesKeyAndIv keys = DeriveAesKeyAndIv(request.rijndaelKey, salt);
    // "Salted__", the salt, then the ciphertext.
    std::string sealed = "Salted__";
    sealed.append(reinterpret_cast<const char*>(salt.data()), salt.size());
    sealed += Aes256CbcEncrypt(keys, plainText);
    const std::string encoded = SpaBase64(sealed);
    return encoded.substr(kSaltedPrefixBase64.size()) +
           SpaBase64(Hmac(request.hmacDigest, request.hmacKey, encoded).bytes());
}

SpaNonce FreshSpaNonce() {
    SpaNonce nonce;
    // 16 decimal digits, each from a byte below 250 so that every digit is equally likely.
    while (nonce.randomDigits.size() < 16) {
        unsigned char bytes[32];
        FillRandom(bytes, sizeof bytes);
        for (unsigned char b : bytes)
            if (b < 250 && nonce.randomDigits.size() < 16)
                nonce.randomDigits += char('0' + b % 10);
    }
    FillRandom(nonce.salt.data(), nonce.salt.size());
    nonce.unixTime = static_cast<std::int64_t>(std::time(nullptr));
    return nonce;
}

std::u16string SpaUserName() {
    if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_name && *user->pw_name)
        return Utf16(user->pw_name);
    return u"user";
}

} // namespace tarrowin
