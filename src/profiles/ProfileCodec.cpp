/*
 * Converts between a list of profile lines and the encrypted text of a profile file. The decoding
 * functions key the cipher, unless the caller already has, and meet in DecodeKeyed, which
 * decrypts, cuts the text into lines and compares them with the check value. Encode goes the other
 * way and can reuse cipher bytes that an earlier decode or encode left in a token. The cipher
 * object carries state between calls, so keying must come first and the initial vector must be
 * read before any data passes through.
 */
#include "profiles/ProfileCodec.h"

#include "common/Secret.h"
#include "common/Utf16Le.h"
#include "profiles/ProfileList.h"
#include "profiles/crypto/Base64Coding.h"
#include "profiles/crypto/BlowfishCipher.h"
#include "profiles/crypto/HavalHash.h"

#include <cstring>
#include <memory>

namespace tarrowin {

namespace {

std::array<std::uint8_t, 8> InitialVector(TBlowfish& cipher) {
    // Right after keying or a reset, the feedback register is the initial vector.
    std::array<std::uint8_t, 8> iv{};
    cipher.GetIV(iv.data());
    return iv;
}

} // namespace

std::optional<DecodedProfile> ProfileCodec::Decode(TBlowfish& cipher, const TProfileFileContent& content,
                                                   std::u16string_view password) {
    cipher.InitStr(password, THaval::Class());
    return DecodeWithKey(cipher, content);
}

std::optional<DecodedProfile> ProfileCodec::DecodeWithKey(TBlowfish& keyedCipher,
                                                          const TProfileFileContent& content) {
    return DecodeKeyed(keyedCipher, content, true, nullptr);
}

std::optional<DecodedProfile> ProfileCodec::DecodeTaking(TBlowfish& cipher, TProfileFileContent& content,
                                                         std::u16string_view password) {
    cipher.InitStr(password, THaval::Class());
    // The pointer aliases content's own cipher text, which is moved out only after the check value
    // matches, so a wrong password leaves content whole for another try.
    return DecodeKeyed(cipher, content, true, &content.CipherText);
}

std::optional<DecodedProfile> ProfileCodec::DecodeKeyed(TBlowfish& keyedCipher, const TProfileFileContent& content,
                                                        bool keep, std::string* takeCipherText) {
    // A cipher that has already decrypted another file holds that file's feedback; without the
    // reset the next file would begin from the wrong state.
    keyedCipher.Reset();
    const std::array<std::uint8_t, 8> iv = InitialVector(keyedCipher);
    const SecretText text = keyedCipher.DecryptSecret(content.CipherText);
    // The views point into text, so the lines are copied out of them before text goes away.
    const std::vector<std::u16string_view> views = SplitProfileTextViews(text.view());
    DecodedProfile decoded;
    decoded.lines.reserve(views.size());
    for (std::u16string_view view : views)
        decoded.lines.emplace_back(view);
    if (!ProfileLinesMatch(decoded.lines, content.CheckValue))
        return std::nullopt;
    // Every line break is one or two units and only CR LF is two, so with no NUL cutting the text
    // short, a text as long as the lines with CR LF after each is exactly those lines so written.
    if (keep && text.size() == ProfileTextLength(views) && text.view().find(u'\0') == std::u16string_view::npos)
        decoded.kept.emplace(
            ProfileCipherToken(takeCipherText ? std::move(*takeCipherText) : content.CipherText, 0, iv));
    return decoded;
}

std::string ProfileCodec::Encode(TBlowfish& cipher, const TextList& lines, std::u16string_view password) {
    return Encode(cipher, lines, password, nullptr, nullptr).bytes;
}

ProfileCodec::Encoded ProfileCodec::Encode(TBlowfish& cipher, const TextList& lines,
                                           std::u16string_view password, const ProfileCipherToken* kept,
                                           const TextList* keptLines) {
    cipher.InitStr(password, THaval::Class());
    const std::array<std::uint8_t, 8> iv = InitialVector(cipher);
    const std::u16string checkValue = ProfileCheckValue(lines);

    // The lines that begin both lists, and the cipher bytes that encrypt them.
    std::size_t same = 0;
    // Counted in bytes: a line of 3 units takes 2 * (3 + 2) = 10 with its CR LF.
    std::size_t keptSize = 0;
    std::string keptBytes;
    // A different initial vector means a different key, whose cipher bytes would be useless here.
    if (kept && keptLines && kept->iv_ == iv) {
        for (; same < lines.size() && same < keptLines->size() && lines[same] == (*keptLines)[same]; ++same)
            keptSize += static_cast<std::size_t>(2 * (lines[same].size() + 2));
        // A token from a decode starts at 0, while one from an encode holds the whole file, so
        // start_ skips what precedes the cipher line.
        const std::string_view base64 = std::string_view(kept->base64_).substr(kept->start_);
        if (keptSize > 0)
            keptBytes = Base64Decode(base64.substr(0, std::min(base64.size(), Base64TextLength(keptSize))));
        // Both go back to zero together, since same picks the first line to write and keptSize the
        // place it is written to.
        if (keptBytes.size() < keptSize) {
            same = 0;
            keptSize = 0;
        }
    }

    // The text is encrypted in place, so no plain copy of it outlives this call.
    const auto size = static_cast<std::size_t>(2 * ProfileTextLength(lines));
    const auto text = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    if (keptSize > 0)
        std::memcpy(text.get(), keptBytes.data(), keptSize);
    std::uint8_t* out = text.get() + keptSize;
    for (std::size_t i = same; i < lines.size(); ++i) {
        out = WriteUtf16Le(lines[i], out);
        out = WriteUtf16Le(u"\r\n", out);
    }
    // The kept bytes are cipher text already. The cipher takes up its feedback from them, so they
    // must be in the buffer before this call, and only the bytes after them are encrypted.
    cipher.ResumeCFB8bit(text.get(), keptSize);
    cipher.EncryptCFB8bit(text.get() + keptSize, text.get() + keptSize, size - keptSize);

    std::string bytes = JoinProfileFile(checkValue, text.get(), size);
    return {bytes, ProfileCipherToken(bytes, kCipherLineStart, iv)};
}

std::optional<TextList> UnlockProfileContent(TBlowfish& cipher, const TProfileFileContent& content,
                                             std::u16string_view password) {
    cipher.InitStr(password, THaval::Class());
    return UnlockProfileContentWithKey(cipher, content);
}

std::optional<TextList> UnlockProfileContentWithKey(TBlowfish& keyedCipher,
                                                    const TProfileFileContent& content) {
    // No token is asked for, as only the lines are returned.
    std::optional<DecodedProfile> decoded = ProfileCodec::DecodeKeyed(keyedCipher, content, false, nullptr);
    if (!decoded)
        return std::nullopt;
    return std::move(decoded->lines);
}

} // namespace tarrowin
