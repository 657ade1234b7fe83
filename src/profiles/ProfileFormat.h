#pragma once

// The profile file's text: two ASCII lines, the check value and the Base64 of the encrypted list.

#include "common/Text.h"
#include "profiles/ProfileFileError.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarrowin {

// The largest profile file that is read: 32 MiB, room for 100,000 entries of 120 characters.
// A larger file is refused before any of it is decrypted, and none is ever written.
inline constexpr std::int64_t kMaxProfileFileSize = std::int64_t(32) * 1024 * 1024;

// The size of the profile file whose text (every line followed by CR LF) has textLength
// characters: the check value and CR LF, the Base64 of two bytes a character, CR LF.
constexpr std::int64_t ProfileFileSize(std::int64_t textLength) {
    return 32 + 2 + (2 * textLength + 2) / 3 * 4 + 2;
}
// The longest text a profile file can hold (12,582,898 characters), and so the longest host or
// command a profile can have.
inline constexpr std::int64_t kMaxProfileTextLength = (kMaxProfileFileSize - 36) / 4 * 3 / 2;
static_assert(ProfileFileSize(kMaxProfileTextLength) <= kMaxProfileFileSize &&
              ProfileFileSize(kMaxProfileTextLength + 1) > kMaxProfileFileSize);

// The length of the text of lines: each line and its CR LF.
template <typename Lines> std::size_t ProfileTextLength(const Lines& lines) {
    std::size_t length = 0;
    for (const auto& line : lines)
        length += line.size() + 2;
    return length;
}

struct TProfileFileContent {
    std::u16string CheckValue; // the file's first line
    std::string CipherText;    // its further lines, each followed by CR LF (ASCII, as the shape holds)
};

// MD5 over one byte per UTF-16 code unit (the unit below 0x80, else '?'), 32 lower-case hex digits.
std::u16string HashTextMd5(std::u16string_view text);
// The check value of the text of lines, hashed as it would be joined, without joining it.
std::u16string ProfileCheckValue(const TextList& lines);
// The password check on a text already cut into lines.
bool ProfileLinesMatch(const TextList& lines, std::u16string_view checkValue);

// The check value and cipher text of a profile file's bytes (read from path, for the messages). Nothing when
// the file holds no entries (it is empty or the empty list's file); throws ProfileFileError (NotProfileFile)
// when the bytes are not a profile file: a first line of 32 lower-case hexadecimal digits, then Base64 lines.
// A file that is not ASCII is read after its byte-order mark (UTF-8, UTF-16LE or UTF-16BE), or else in the
// locale's encoding (UTF-8).
std::optional<TProfileFileContent> ParseProfileFile(const std::string& bytes, std::u16string_view path);
// The same, taking the bytes: the cipher text is then cut from them with no copy.
std::optional<TProfileFileContent> ParseProfileFile(std::string&& bytes, std::u16string_view path);

// Where the cipher line starts in a file as it is written: after the check value and CR LF.
inline constexpr std::size_t kCipherLineStart = 34;
// The bytes of a profile file: the check value, CR LF, the Base64 of the cipher bytes, CR LF.
std::string JoinProfileFile(std::u16string_view checkValue, const std::uint8_t* cipherBytes,
                            std::size_t size);

// The error for a file at path that is not a profile file, and why when known.
ProfileFileError NotProfileFile(std::u16string_view path, std::u16string_view why = {});
// Why a file larger than kMaxProfileFileSize is refused.
std::u16string TooLargeReason();

} // namespace tarrowin
