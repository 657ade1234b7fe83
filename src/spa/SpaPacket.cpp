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
constexpr char kAccessMessageType[] = "1";

} // namespace

std::string SpaPlainText(const SpaRequest& request, const SpaNonce& nonce) {
    std::string text = nonce.randomDigits;
    text += ':' + SpaBase64(Utf8(request.user));
    text += ':' + std::to_string(nonce.unixTime);
    text += ':';
    text += kVersion;
    text += ':';
    text += kAccessMessageType;
    text += ':' + SpaBase64(Utf8(request.allowAddress + u',' + request.access));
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
           SpaBase64(HmacSha256(request.hmacKey, encoded).bytes());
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
