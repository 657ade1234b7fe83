#pragma once

#include <QString>
#include <optional>

namespace tarrowin::cli {

// Reads one password. On a terminal the prompt goes to standard error and the typed text is not
// echoed; otherwise one line is taken from standard input without any prompt. The line break is
// not part of the password. Nothing when standard input ends before any character.
std::optional<QString> ReadPassword(const QString& prompt);

} // namespace tarrowin::cli
