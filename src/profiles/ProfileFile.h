#pragma once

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

struct TProfileFileContent {
    QString CheckValue; // the file's first line
    QString CipherText; // its further lines, each followed by CR LF
};

// Reads a profile file. Nothing when there is no file or it holds no entries; throws Exception
// when a file is there but cannot be read.
std::optional<TProfileFileContent> LoadProfileFile(const QString& path);

// Re-keys the cipher with the password and decrypts; does not judge the password.
QString DecryptProfileText(TBlowfish& cipher, const QString& cipherText, const QString& password);

// The password check: the decrypted text, cut into lines and joined again, hashes to checkValue.
bool ProfilePasswordMatches(const QString& decryptedText, const QString& checkValue);
// The same check on a text already cut into lines.
bool ProfileLinesMatch(const QStringList& lines, const QString& checkValue);

// Writes the two lines of a profile file to a device. Throws Exception when the device fails.
void WriteProfileFile(QIODevice& device, TBlowfish& cipher, const QStringList& lines, const QString& password);

// Writes the profile file at path, replacing it only once the new content is complete (the old
// file stays whole when anything fails). A new file is readable and writable by its owner only,
// from before its first byte; a file that is replaced keeps its permissions.
// Throws Exception with a message for the user when the file cannot be written.
void SaveProfileFile(TBlowfish& cipher, const QStringList& lines, const QString& password, const QString& path);

} // namespace tarrowin
