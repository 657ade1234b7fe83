#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tarrowin::test {

// Writes a profile file of these lines under password, as the client saves one.
void MakeProfileFile(const QString& path, const QStringList& lines, const QString& password);

// The lines of the profile file at path, unlocked as the start-up flow does; nothing when there is
// no usable profile file or the password does not open it.
std::optional<QStringList> UnlockedLines(const QString& path, const QString& password);

} // namespace tarrowin::test
