/*
 * Computes SHA-2 digests and HMACs, derives an AES key and IV from a password, encrypts with them
 * and fetches random bytes from the system. A DigestKind selects one of Nettle's hash
 * descriptions, whose functions then work on a state with room for any of the three. States that
 * take in keys or text sit in a WipedState, so they are overwritten on every way out of a
 * function, exceptions included.
 */
#include "spa/SpaCrypto.h"

#include "common/Exception.h"

#include <nettle/aes.h>
#include <nettle/cbc.h>
#include <nettle/hmac.h>
#include <nettle/md5.h>
#include <nettle/nettle-meta.h>
#include <nettle/sha2.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <sys/random.h>

namespace tarrowin {

namespace {

const nettle_hash& HashOf(DigestKind kind) {
    switch (kind) {
    case DigestKind::Sha384:
        return nettle_sha384;
    case DigestKind::Sha512:
        return nettle_sha512;
    case DigestKind::Sha256:
        break;
    }
    return nettle_sha256;
}

// A hash, cipher or HMAC state that is wiped when it goes: it may have held a key or the text.
template <class State> struct WipedState {
    State state{};
    WipedState() = default;
    WipedState(const WipedState&) = delete;
    WipedState& operator=(const WipedState&) = delete;
    // Runs over the whole object, so a union is wiped in full whichever member was in use.
    ~WipedState() { WipeBytes(&state, sizeof state); }
};

// Room for the state of any SHA-2 digest here (SHA-384 runs on SHA-512's).
union Sha2State {
    sha256_ctx sha256;
    sha512_ctx sha512;
};
// The inner and outer hashes of an HMAC and the one being fed.
struct HmacState {
    // Nettle's HMAC functions take these three as untyped pointers and rely on the hash
    // description for their size, so each needs room for the largest state.
    Sha2State outer;
    Sha2State inner;
    Sha2State state;
};

} // namespace

Digest::Digest(DigestKind kind) : size_(HashOf(kind).digest_size) {}

Digest Sha2(DigestKind kind, std::string_view bytes) {
    const nettle_hash& hash = HashOf(kind);
    Digest digest(kind);
    WipedState<Sha2State> ctx;
    hash.init(&ctx.state);
    hash.update(&ctx.state, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
    hash.digest(&ctx.state, digest.size(), digest.data());
    return digest;
}

Digest Hmac(DigestKind kind, const SecretBytes& key, std::string_view message) {
    const nettle_hash& hash = HashOf(kind);
    Digest digest(kind);
    WipedState<HmacState> ctx;
    // Setting the key prepares all three states and has to come before the update; the digest step
    // needs the outer and inner ones again.
    hmac_set_key(&ctx.state.outer, &ctx.state.inner, &ctx.state.state, &hash, key.size(), key.data());
    hmac_update(&ctx.state.state, &hash, message.size(),
                reinterpret_cast<const std::uint8_t*>(message.data()));
    hmac_digest(&ctx.state.outer, &ctx.state.inner, &ctx.state.state, &hash, digest.size(), digest.data());
    return digest;
}

AesKeyAndIv DeriveAesKeyAndIv(const SecretBytes& password, const std::array<unsigned char, 8>& salt) {
    AesKeyAndIv result;
    // Three MD5 results of 16 bytes make 48: the first 32 are the AES key, the last 16 the IV.
    unsigned char derived[3 * MD5_DIGEST_SIZE];
    WipedState<md5_ctx> ctx;
    for (int i = 0; i < 3; ++i) {
        md5_init(&ctx.state);
        // Each round but the first also hashes the result before it: D1 = MD5(password, salt), D2
        // = MD5(D1, password, salt), and D3 likewise from D2. The order of the updates decides the
        // key.
        if (i > 0)
            md5_update(&ctx.state, MD5_DIGEST_SIZE, derived + (i - 1) * MD5_DIGEST_SIZE);
        md5_update(&ctx.state, password.size(), password.data());
        md5_update(&ctx.state, salt.size(), salt.data());
        md5_digest(&ctx.state, MD5_DIGEST_SIZE, derived + i * MD5_DIGEST_SIZE);
    }
    std::memcpy(result.key.data(), derived, 32);
    std::memcpy(result.iv.data(), derived + 32, 16);
    WipeBytes(derived, sizeof derived);
    return result;
}

std::string Aes256CbcEncrypt(const AesKeyAndIv& keys, std::string_view plainText) {
    // PKCS#7: 1 to 16 bytes, each holding their count. Encrypted in place, so that no copy of the
    // plain text is left.
    const std::size_t padding = AES_BLOCK_SIZE - plainText.size() % AES_BLOCK_SIZE;
    std::string text;
    // Room for the padding from the start: if the append had to grow the string, the plain text
    // would stay behind in the freed storage. 20 bytes get 12 more, 16 get a full block of 16.
    text.reserve(plainText.size() + padding);
    text.assign(plainText);
    text.append(padding, static_cast<char>(padding));
    WipedState<aes256_ctx> schedule;
    aes256_set_encrypt_key(&schedule.state, keys.key.data());
    // A working copy, because the CBC call overwrites the IV with the last cipher block and the
    // caller's keys are const.
    unsigned char iv[AES_BLOCK_SIZE];
    std::memcpy(iv, keys.iv.data(), sizeof iv);
    auto* bytes = reinterpret_cast<std::uint8_t*>(text.data());
    cbc_aes256_encrypt(&schedule.state, iv, text.size(), bytes, bytes);
    WipeBytes(iv, sizeof iv);
    return text;
}

void FillRandom(unsigned char* data, std::size_t size) {
    while (size > 0) {
        // May deliver fewer bytes than asked for, so the loop goes on behind those received; a
        // call interrupted by a signal before it got any is repeated.
        const ssize_t got = ::getrandom(data, size, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw Exception(u"No random bytes could be had from the system.");
        }
        data += got;
        size -= static_cast<std::size_t>(got);
    }
}

} // namespace tarrowin
