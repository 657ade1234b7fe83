#include "support/ProfileFiles.h"

#include "profiles/ProfileFile.h"
#include "profiles/crypto/BlowfishCipher.h"

namespace tarrowin::test {

void MakeProfileFile(const QString& path, const QStringList& lines, const QString& password) {
    TBlowfish cipher;
    SaveProfileFile(cipher, lines, password, path);
}

std::optional<QStringList> UnlockedLines(const QString& path, const QString& password) {
    const std::optional<TProfileFileContent> content = LoadProfileFile(path);
    if (!content)
        return std::nullopt;
    TBlowfish cipher;
    return UnlockProfileContent(cipher, *content, password);
}

} // namespace tarrowin::test
