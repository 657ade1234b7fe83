#pragma once

#include "cli/CliMode.h"

namespace tarrowin::cli {

inline constexpr const char* SpaKeygenUsage = "--spa-keygen";

// Prints a new key pair as the server's access.conf stanza and the matching "SP" command.
int RunSpaKeygenMode(const Arguments& args);

} // namespace tarrowin::cli
