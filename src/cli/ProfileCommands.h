#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace tarrowin::cli {

// Knocks `command` on `host` as a plain knock does and returns its exit status.
using KnockRunner = std::function<int(const QString& host, const QString& command, bool autoDelay)>;

// Runs a profile command when the arguments (program name excluded) name one: --list, --profile,
// --add or --remove, each with an optional --file PATH. Returns its exit status, or nothing when the
// arguments are not a profile command. Messages go to standard error, entry lines to standard output.
std::optional<int> RunProfileCommand(const QStringList& args, const KnockRunner& knock);

// The usage lines of the profile commands, for the program's help text.
QString ProfileCommandsUsage();

} // namespace tarrowin::cli
