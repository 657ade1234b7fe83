// Reads arbitrary bytes as a profile file and unlocks it the way the start-up flow does, with the
// empty password and with "password" (the seeds under fuzz/seeds are files saved under it).
//
// Where the time went before: every input was written to a scratch file and read back, and both
// passwords were turned into keys again (the HAVAL digest and Blowfish's key schedule, 521 block
// encryptions each) — far more than the parsing and decrypting being fuzzed. The bytes now go
// straight to the parser, and the two keys are set up once.
#include "profiles/ProfileFile.h"
#include "profiles/crypto/BlowfishCipher.h"
#include "profiles/crypto/HavalHash.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace tarrowin;

namespace {

// The cipher keyed with each password tried.
struct KeyedCiphers {
    TBlowfish none, password;
    KeyedCiphers() {
        none.InitStr(u"", THaval::Class());
        password.InitStr(u"password", THaval::Class());
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static KeyedCiphers keyed;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::optional<TProfileFileContent> content;
    try {
        content = ParseProfileFile(bytes, u"fuzz input");
    } catch (const ProfileFileError&) {
        return 0; // not a profile file
    }
    if (!content)
        return 0;
    // The check value is one line; the cipher text is whole ASCII lines.
    const bool ascii = std::all_of(content->CipherText.begin(), content->CipherText.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (content->CheckValue.find_first_of(u"\r\n") != std::u16string::npos || !ascii ||
        (!content->CipherText.empty() && !content->CipherText.ends_with("\r\n")))
        std::abort();
    for (TBlowfish* cipher : {&keyed.none, &keyed.password})
        UnlockProfileContentWithKey(*cipher, *content);
    return 0;
}
