#include "profiles/ProfileFile.h"

#include "profiles/ProfileList.h"

#include <algorithm>

namespace tarrowin {

std::optional<TProfileFileContent> LoadProfileFile(std::u16string_view path) {
    std::optional<std::string> bytes = ReadProfileFileBytes(path);
    if (!bytes)
        return std::nullopt;
    return ParseProfileFile(std::move(*bytes), path);
}

void CheckProfileSave(const TextList& lines, std::u16string_view path,
                      const std::optional<std::string>& existing) {
    // Such a line would come back as two lines, or cut the text short, and the check would fail
    // for every password: the whole file would be lost.
    if (std::any_of(lines.begin(), lines.end(),
                    [](const std::u16string& line) { return HoldsLineBreak(line); }))
        throw ProfileFileError(ProfileFileProblem::BadEntry,
                               u"A profile cannot hold a line break or a NUL character; \"" +
                                   std::u16string(path) + u"\" was not changed");
    // A file the reader refuses would put every profile in it out of reach.
    if (const std::int64_t size = ProfileFileSize(static_cast<std::int64_t>(ProfileTextLength(lines)));
        size > kMaxProfileFileSize)
        throw ProfileFileError(
            ProfileFileProblem::TooLarge,
            u"\"" + std::u16string(path) + u"\" was not changed: it would grow to " + Number(size) +
                u" bytes, and a profile file holds at most " + Number(kMaxProfileFileSize) + u" bytes (" +
                Number(kMaxProfileFileSize >> 20) + u" MiB). Remove profiles, or keep some in another file");
    // Only a profile file, or an empty one, is ever replaced.
    if (existing && !existing->empty())
        ParseProfileFile(*existing, path);
}

std::string SaveProfileFile(TBlowfish& cipher, const TextList& lines, std::u16string_view password,
                            std::u16string_view path) {
    const std::optional<std::string> existing = ReadProfileFileBytes(path);
    CheckProfileSave(lines, path, existing);
    std::string bytes = ProfileCodec::Encode(cipher, lines, password);
    WriteProfileFileBytes(path, bytes, existing.has_value());
    return bytes;
}

} // namespace tarrowin
