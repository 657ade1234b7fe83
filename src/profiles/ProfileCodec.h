#pragma once

// The profile list encrypted and decrypted: the check value and cipher text of a list under a
// password, and the list back from them.

#include "profiles/ProfileFormat.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarrowin {

class TBlowfish;

// What a decode (or an encode) of a file saw, for a later save of the same file: the cipher text
// that encrypts exactly its lines as a save writes them, under the key it was made with. The lines
// themselves are the holder's (the store's list): a save is given them beside the token. In
// 8-bit CFB a longer text that begins with the same bytes gets the same first cipher bytes, so a
// save of a list that begins with those lines keeps them and encrypts only the rest: an Add
// encrypts one line, not the whole list. Only the codec makes one; only the store hands it back.
class ProfileCipherToken {
private:
    friend class ProfileCodec;
    ProfileCipherToken(std::string base64, std::size_t start, std::array<std::uint8_t, 8> iv)
        : base64_(std::move(base64)), start_(start), iv_(iv) {}

    std::string base64_; // the cipher line from start_ on, in Base64
    std::size_t start_;
    std::array<std::uint8_t, 8> iv_; // the key's initial vector, which tells keys apart
};

struct DecodedProfile {
    TextList lines;
    // Set when the decrypted text is exactly the lines, each followed by CR LF.
    std::optional<ProfileCipherToken> kept;
};

class ProfileCodec {
public:
    // Decrypts the cipher text under the password, cuts it into lines and checks them against the
    // check value: nothing when the password is wrong. The plain text is wiped once it is cut.
    static std::optional<DecodedProfile> Decode(TBlowfish& cipher, const TProfileFileContent& content,
                                                std::u16string_view password);
    // The same with a cipher keyed with the password beforehand (InitStr), so that a caller that
    // tries one password on many files sets up the key once.
    static std::optional<DecodedProfile> DecodeWithKey(TBlowfish& keyedCipher,
                                                       const TProfileFileContent& content);
    // The bytes of the profile file of lines under the password.
    static std::string Encode(TBlowfish& cipher, const TextList& lines, std::u16string_view password);

private:
    friend class ProfileStore;
    friend std::optional<TextList> UnlockProfileContentWithKey(TBlowfish&, const TProfileFileContent&);
    // Decode with a keyed cipher. keep: whether the result has a token when it may; its cipher text
    // is then taken from takeCipherText when given (content's own, which the caller lets go of), or
    // else copied.
    static std::optional<DecodedProfile> DecodeKeyed(TBlowfish& keyedCipher, const TProfileFileContent& content,
                                                     bool keep, std::string* takeCipherText);
    // Decode, the token taking content's cipher text when the password is right.
    static std::optional<DecodedProfile> DecodeTaking(TBlowfish& cipher, TProfileFileContent& content,
                                                      std::u16string_view password);
    struct Encoded {
        std::string bytes;
        ProfileCipherToken kept;
    };
    // The same, keeping the cipher bytes of the lines that begin both lists when kept (made for
    // keptLines) was made under the same key.
    static Encoded Encode(TBlowfish& cipher, const TextList& lines, std::u16string_view password,
                          const ProfileCipherToken* kept, const TextList* keptLines);
};

// The lines of Decode, nothing when the password is wrong.
std::optional<TextList> UnlockProfileContent(TBlowfish& cipher, const TProfileFileContent& content,
                                             std::u16string_view password);
std::optional<TextList> UnlockProfileContentWithKey(TBlowfish& keyedCipher,
                                                    const TProfileFileContent& content);

} // namespace tarrowin
