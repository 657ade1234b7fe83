#include "profiles/ProfileFile.h"

#include "profiles/ProfileList.h"

#include <algorithm>

namespace tarrowin {

std::optional<TProfileFileContent> LoadProfileFile(const QString& path) {
    std::optional<QByteArray> bytes = ReadProfileFileBytes(path);
    if (!bytes)
        return std::nullopt;
    return ParseProfileFile(std::move(*bytes), path);
}

void CheckProfileSave(const QStringList& lines, const QString& path,
                      const std::optional<QByteArray>& existing) {
    // Such a line would come back as two lines, or cut the text short, and the check would fail
    // for every password: the whole file would be lost.
    if (std::any_of(lines.begin(), lines.end(), HoldsLineBreak))
        throw ProfileFileError(
            ProfileFileProblem::BadEntry,
            QStringLiteral("A profile cannot hold a line break or a NUL character; \"%1\" was "
                           "not changed")
                .arg(path));
    // A file the reader refuses would put every profile in it out of reach.
    if (const qint64 size = ProfileFileSize(ProfileTextLength(lines)); size > kMaxProfileFileSize)
        throw ProfileFileError(
            ProfileFileProblem::TooLarge,
            QStringLiteral("\"%1\" was not changed: it would grow to %2 bytes, and a profile file holds at "
                           "most %3 bytes (%4 MiB). Remove profiles, or keep some in another file")
                .arg(path, QString::number(size), QString::number(kMaxProfileFileSize),
                     QString::number(kMaxProfileFileSize >> 20)));
    // Only a profile file, or an empty one, is ever replaced.
    if (existing && !existing->isEmpty())
        ParseProfileFile(*existing, path);
}

void WriteProfileFile(QIODevice& device, TBlowfish& cipher, const QStringList& lines,
                      QAnyStringView password) {
    WriteAll(device, ProfileCodec::Encode(cipher, lines, password));
}

QByteArray SaveProfileFile(TBlowfish& cipher, const QStringList& lines, QAnyStringView password,
                           const QString& path) {
    const std::optional<QByteArray> existing = ReadProfileFileBytes(path);
    CheckProfileSave(lines, path, existing);
    QByteArray bytes = ProfileCodec::Encode(cipher, lines, password);
    WriteProfileFileBytes(path, bytes, existing.has_value());
    return bytes;
}

} // namespace tarrowin
