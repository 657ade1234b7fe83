#include "spa/SpaPacket.h"

#include "common/Exception.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstring>
#include <ctime>
#include <memory>

#include <pwd.h>
#include <unistd.h>

namespace tarrowin {

namespace {

// The Base64 of "Salted__", which every packet would begin with: the server adds it back.
constexpr char kSaltedPrefixBase64[] = "U2FsdGVkX1";
constexpr char kVersion[] = "3.0.0";
constexpr char kAccessMessageType[] = "1";

[[noreturn]] void CryptoFailure(const char* step) {
    throw Exception(QStringLiteral("Single Packet Authorization: %1 failed").arg(QLatin1String(step)));
}

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); } // wipes the key schedule
};

} // namespace

QByteArray SpaBase64(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::OmitTrailingEquals);
}

QByteArray SpaPlainText(const SpaRequest& request, const SpaNonce& nonce) {
    QByteArray text = nonce.randomDigits;
    text += ':' + SpaBase64(request.user.toUtf8());
    text += ':' + QByteArray::number(static_cast<qlonglong>(nonce.unixTime));
    text += ':' + QByteArray(kVersion);
    text += ':' + QByteArray(kAccessMessageType);
    text += ':' + SpaBase64((request.allowAddress + QLatin1Char(',') + request.access).toUtf8());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    if (EVP_Digest(text.constData(), static_cast<size_t>(text.size()), digest, &digestSize, EVP_sha256(),
                   nullptr) != 1)
        CryptoFailure("SHA-256");
    text += ':' + SpaBase64(QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(digestSize)));
    return text;
}

QByteArray SealSpaPacket(const QByteArray& plainText, const SpaRequest& request,
                         const std::array<unsigned char, 8>& salt) {
    const EVP_CIPHER* cipher = EVP_aes_256_cbc();
    SecretBytes keyAndIv(48);
    unsigned char* key = keyAndIv.data();
    unsigned char* iv = keyAndIv.data() + 32;
    if (EVP_BytesToKey(cipher, EVP_md5(), salt.data(), request.rijndaelKey.data(),
                       static_cast<int>(request.rijndaelKey.size()), 1, key, iv) != 32)
        CryptoFailure("key derivation");

    // "Salted__", the salt, then the ciphertext: at most one block longer than the plain text.
    QByteArray sealed(16 + plainText.size() + 16, Qt::Uninitialized);
    std::memcpy(sealed.data(), "Salted__", 8);
    std::memcpy(sealed.data() + 8, salt.data(), salt.size());
    const std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> ctx(EVP_CIPHER_CTX_new());
    auto* out = reinterpret_cast<unsigned char*>(sealed.data()) + 16;
    int written = 0;
    int last = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key, iv) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out, &written,
                          reinterpret_cast<const unsigned char*>(plainText.constData()),
                          static_cast<int>(plainText.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out + written, &last) != 1) // PKCS#7 padding
        CryptoFailure("AES-256-CBC");
    sealed.truncate(16 + written + last);

    const QByteArray encoded = SpaBase64(sealed);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macSize = 0;
    if (!HMAC(EVP_sha256(), request.hmacKey.data(), static_cast<int>(request.hmacKey.size()),
              reinterpret_cast<const unsigned char*>(encoded.constData()),
              static_cast<size_t>(encoded.size()), mac, &macSize))
        CryptoFailure("HMAC-SHA256");
    return encoded.mid(int(sizeof kSaltedPrefixBase64) - 1) +
           SpaBase64(QByteArray(reinterpret_cast<const char*>(mac), static_cast<int>(macSize)));
}

void FillRandom(unsigned char* data, std::size_t size) {
    // OpenSSL's generator is seeded from the kernel's source (getrandom).
    if (RAND_bytes(data, static_cast<int>(size)) != 1)
        throw Exception(QStringLiteral("No random bytes could be had from the system."));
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

QString SpaUserName() {
    if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_name && *user->pw_name)
        return QString::fromLocal8Bit(user->pw_name);
    return QStringLiteral("user");
}

} // namespace tarrowin
