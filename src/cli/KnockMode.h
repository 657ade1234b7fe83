#pragma once

#include <QStringList>

namespace tarrowin::cli {

inline constexpr const char* KnockUsage = "[--no-auto-delay] HOST COMMAND";

// The default mode: runs one knock command against a host, the log on standard output and the
// message-box texts on standard error.
int RunKnockMode(const QStringList& args);

// Runs one knock command against a host as the knock mode does; returns its ExitCode.
int RunKnock(const QString& host, const QString& command, bool autoDelay);

} // namespace tarrowin::cli
