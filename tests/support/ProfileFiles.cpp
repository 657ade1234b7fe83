/*
 * Writes and reads back profile files through the save, load and unlock functions of profiles/,
 * with a fresh TBlowfish for each call.
 */
#include "support/ProfileFiles.h"

#include "profiles/ProfileFile.h"
#include "profiles/crypto/BlowfishCipher.h"

namespace tarrowin::test {

void MakeProfileFile(const AnyText& path, const TextList& lines, const AnyText& password) {
    TBlowfish cipher;
    SaveProfileFile(cipher, lines, password, path);
}

void MakeProfileFile(const AnyText& path, std::initializer_list<AnyText> lines, const AnyText& password) {
    MakeProfileFile(path, Lines(lines), password);
}

std::optional<TextList> UnlockedLines(const AnyText& path, const AnyText& password) {
    // Loading takes no password; only the unlocking below does, so a file without usable content
    // ends here.
    const std::optional<TProfileFileContent> content = LoadProfileFile(path);
    if (!content)
        return std::nullopt;
    TBlowfish cipher;
    return UnlockProfileContent(cipher, *content, password);
}

} // namespace tarrowin::test
