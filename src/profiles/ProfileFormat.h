#pragma once

// The profile file's text: two ASCII lines, the check value and the Base64 of the encrypted list.

#include "profiles/ProfileFileError.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace tarrowin {

// The largest profile file that is read: 32 MiB, room for 100,000 entries of 120 characters.
// A larger file is refused before any of it is decrypted, and none is ever written.
inline constexpr qint64 kMaxProfileFileSize = qint64(32) * 1024 * 1024;

// The size of the profile file whose text (every line followed by CR LF) has textLength
// characters: the check value and CR LF, the Base64 of two bytes a character, CR LF.
constexpr qint64 ProfileFileSize(qint64 textLength) {
    return 32 + 2 + (2 * textLength + 2) / 3 * 4 + 2;
}
// The longest text a profile file can hold (12,582,898 characters), and so the longest host or
// command a profile can have.
inline constexpr qint64 kMaxProfileTextLength = (kMaxProfileFileSize - 36) / 4 * 3 / 2;
static_assert(ProfileFileSize(kMaxProfileTextLength) <= kMaxProfileFileSize &&
              ProfileFileSize(kMaxProfileTextLength + 1) > kMaxProfileFileSize);

// The length of the text of lines: each line and its CR LF.
template <typename Line> qsizetype ProfileTextLength(const QList<Line>& lines) {
    qsizetype length = 0;
    for (const Line& line : lines)
        length += line.size() + 2;
    return length;
}

struct TProfileFileContent {
    QString CheckValue;    // the file's first line
    QByteArray CipherText; // its further lines, each followed by CR LF (ASCII, as the shape holds)
};

// MD5 over one byte per UTF-16 code unit (the unit below 0x80, else '?'), 32 lower-case hex digits.
QString HashTextMd5(QStringView text);
// The check value of the text of lines, hashed as it would be joined, without joining it.
QString ProfileCheckValue(const QStringList& lines);
// The password check on a text already cut into lines.
bool ProfileLinesMatch(const QStringList& lines, const QString& checkValue);

// The check value and cipher text of a profile file's bytes (read from path, for the messages). Nothing when
// the file holds no entries (it is empty or the empty list's file); throws ProfileFileError (NotProfileFile)
// when the bytes are not a profile file: a first line of 32 lower-case hexadecimal digits, then Base64 lines.
// A file that is not ASCII is read after its byte-order mark (UTF-8, UTF-16LE or UTF-16BE), or else in the
// locale's encoding.
std::optional<TProfileFileContent> ParseProfileFile(const QByteArray& bytes, const QString& path);
// The same, taking the bytes: the cipher text is then cut from them with no copy.
std::optional<TProfileFileContent> ParseProfileFile(QByteArray&& bytes, const QString& path);

// Where the cipher line starts in a file as it is written: after the check value and CR LF.
inline constexpr qsizetype kCipherLineStart = 34;
// The bytes of a profile file: the check value, CR LF, the Base64 of the cipher bytes, CR LF.
QByteArray JoinProfileFile(const QString& checkValue, const std::uint8_t* cipherBytes, qsizetype size);

// The error for a file at path that is not a profile file, and why when known.
ProfileFileError NotProfileFile(const QString& path, const QString& why = {});
// Why a file larger than kMaxProfileFileSize is refused.
QString TooLargeReason();

} // namespace tarrowin
