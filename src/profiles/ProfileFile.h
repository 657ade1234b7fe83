#pragma once

// A profile file as a whole: its text (ProfileFormat.h), the list encrypted in it
// (ProfileCodec.h) and its bytes on disk (ProfileFileIo.h), loaded and saved in one call.

#include "profiles/ProfileCodec.h"
#include "profiles/ProfileFileError.h"
#include "profiles/ProfileFileIo.h"
#include "profiles/ProfileFormat.h"

#include <optional>
#include <string>
#include <string_view>

namespace tarrowin {

class TBlowfish;

// Reads a profile file. Nothing when there is no file or it holds no entries; throws
// ProfileFileError when a file is there but cannot be read or is not a profile file.
std::optional<TProfileFileContent> LoadProfileFile(std::u16string_view path);

// What a save checks before it writes lines to the file at path, which holds existing now
// (nothing: no file). Throws ProfileFileError, and nothing is written, when a line holds CR, LF or
// U+0000 (such a line would no longer unlock), when the file would be larger than
// kMaxProfileFileSize (it could no longer be read), or when the file there is neither empty nor a
// profile file (only those are ever replaced).
void CheckProfileSave(const TextList& lines, std::u16string_view path,
                      const std::optional<std::string>& existing);

// Writes the profile file of lines under password at path, as WriteProfileFileBytes does, after the
// checks of CheckProfileSave, and returns the bytes written.
std::string SaveProfileFile(TBlowfish& cipher, const TextList& lines, std::u16string_view password,
                            std::u16string_view path);

} // namespace tarrowin
