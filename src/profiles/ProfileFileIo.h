#pragma once

// Reading and writing the bytes of a profile file.

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <optional>

namespace tarrowin {

// The bytes of the file at path (symlinks followed), nothing when there is no file. Only a regular
// file of at most kMaxProfileFileSize bytes is read; anything else throws ProfileFileError without
// blocking (a FIFO or a device is never read).
std::optional<QByteArray> ReadProfileFileBytes(const QString& path);

// Writes bytes as the file at path, replacing it only once the new content is complete (the old
// file stays whole when anything fails). A new file is readable and writable by its owner only,
// from before its first byte; a file that is replaced (replacing: there was one when it was read)
// keeps its permissions, and its owner and group. Throws ProfileFileError (WriteFailed) with a
// message for the user.
void WriteProfileFileBytes(const QString& path, const QByteArray& bytes, bool replacing);

// Writes all bytes to a device. Throws Exception when the device fails.
void WriteAll(QIODevice& device, const QByteArray& bytes);

// Removes the temporary files that writes of the file at path left beside it when they were killed
// (where the file system has no unnamed temporary files, a save's file has a name until it is
// renamed): "<file>.XXXXXX", six letters or digits, regular files of this user, untouched for a
// minute. To be called under the file's lock, when no write of it is under way.
void RemoveLeftoverSaveFiles(const QString& path);

} // namespace tarrowin
