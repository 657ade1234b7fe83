#pragma once

#include "common/Exception.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <optional>

namespace tarrowin {

class TBlowfish;

// The executable's directory, ending with "/".
QString AppDirectory();
// "knock.klf" in ProfileDirectory() (ProfileLocation.h): beside the executable or in the user's
// data folder, as the program was built.
QString DefaultProfilePath();

// MD5 over one byte per UTF-16 code unit (the unit below 0x80, else '?'), 32 lower-case hex digits.
QString HashTextMd5(const QString& text);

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

// Why a profile file could not be used.
enum class ProfileFileProblem {
    Unreadable,     // it cannot be opened or read
    NotProfileFile, // not a regular file, larger than the limit, or not in the profile file's shape
    WriteFailed,    // it could not be written; the old file stays whole
    Busy,           // another program holds its lock
    Changed,        // it changed since it was read and no longer unlocks with the bound password
    BadEntry,       // a line to be saved holds CR, LF or U+0000
    TooLarge,       // the file written would be larger than the limit that reading sets
    UnsafeFolder,   // the data folder is not the user's own (ProfileLocation.h)
};

class ProfileFileError : public Exception {
public:
    ProfileFileError(ProfileFileProblem problem, QString message)
        : Exception(std::move(message)), problem_(problem) {}
    ProfileFileProblem problem() const noexcept { return problem_; }

private:
    ProfileFileProblem problem_;
};

struct TProfileFileContent {
    QString CheckValue;    // the file's first line
    QByteArray CipherText; // its further lines, each followed by CR LF (ASCII, as the shape holds)
};

// The bytes of the file at path (symlinks followed), nothing when there is no file. Only a regular
// file of at most kMaxProfileFileSize bytes is read; anything else throws ProfileFileError without
// blocking (a FIFO or a device is never read).
std::optional<QByteArray> ReadProfileFileBytes(const QString& path);

// The check value and cipher text of a profile file's bytes (read from path, for the messages). Nothing when
// the file holds no entries (it is empty or the empty list's file); throws ProfileFileError (NotProfileFile)
// when the bytes are not a profile file: a first line of 32 lower-case hexadecimal digits, then Base64 lines.
std::optional<TProfileFileContent> ParseProfileFile(const QByteArray& bytes, const QString& path);
// The same, taking the bytes: the cipher text is then cut from them with no copy.
std::optional<TProfileFileContent> ParseProfileFile(QByteArray&& bytes, const QString& path);

// Reads a profile file. Nothing when there is no file or it holds no entries; throws
// ProfileFileError when a file is there but cannot be read or is not a profile file.
std::optional<TProfileFileContent> LoadProfileFile(const QString& path);

// The unlock of a loaded file: decrypts, cuts into lines and checks them against the check value.
// The lines when the password is right, nothing otherwise. asWritten, when given, tells whether
// the decrypted text is exactly the lines, each followed by CR LF, as a save writes them; a later
// save of the file may then keep the cipher bytes of the lines that stay.
std::optional<QStringList> UnlockProfileContent(TBlowfish& cipher, const TProfileFileContent& content,
                                                const QString& password, bool* asWritten = nullptr);
// The same with a cipher keyed with the password beforehand (InitStr), so that a caller that tries
// one password on many files sets up the key once; the cipher starts again from its initial vector.
std::optional<QStringList> UnlockProfileContentWithKey(TBlowfish& keyedCipher,
                                                       const TProfileFileContent& content,
                                                       bool* asWritten = nullptr);

// The password check on a text already cut into lines.
bool ProfileLinesMatch(const QStringList& lines, const QString& checkValue);

// Writes the two lines of a profile file to a device. Throws Exception when the device fails.
void WriteProfileFile(QIODevice& device, TBlowfish& cipher, const QStringList& lines,
                      const QString& password);

// Writes the profile file at path, replacing it only once the new content is complete (the old
// file stays whole when anything fails) and returns the bytes written. A new file is readable and
// writable by its owner only, from before its first byte; a file that is replaced keeps its
// permissions, and its owner and group. Only an empty file or a profile file is replaced.
// Throws ProfileFileError with a message for the user when the file cannot be written, when a
// line holds CR, LF or U+0000 (such a line would no longer unlock), or when the file would be
// larger than kMaxProfileFileSize (it could no longer be read); the file is then unchanged.
QByteArray SaveProfileFile(TBlowfish& cipher, const QStringList& lines, const QString& password,
                           const QString& path);
// The same, given what the file at path holds now (read by the caller, under its lock), so that
// it is not read again; nothing when there is no file. existingLines, when given, must be the
// lines that file's decrypted text is, exactly as a save writes them, under this password (see
// UnlockProfileContent's asWritten): the cipher bytes of the lines that begin both lists are then
// kept, not encrypted again, which gives the same bytes. Nothing checks that claim: lines the file
// does not hold would give a file that no longer unlocks.
QByteArray SaveProfileFile(TBlowfish& cipher, const QStringList& lines, const QString& password,
                           const QString& path, const std::optional<QByteArray>& existing,
                           const QStringList* existingLines = nullptr);

// Removes the temporary files that writes of the file at path left beside it when they were killed
// (where the file system has no unnamed temporary files, a save's file has a name until it is
// renamed): "<file>.XXXXXX", six letters or digits, regular files of this user, untouched for a
// minute. To be called under the file's lock, when no write of it is under way.
void RemoveLeftoverSaveFiles(const QString& path);

} // namespace tarrowin
