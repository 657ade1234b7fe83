#pragma once

#include "cli/CliMode.h"

namespace tarrowin::cli {

inline constexpr const char* UnlockUsage = "--unlock [--file PATH] [--password-fd N] [--for MINUTES]";
inline constexpr const char* LockUsage = "--lock [--file PATH]";

// Asks for the profile file's password once and starts an agent that holds it, in the
// background, for --for MINUTES (15 by default; 0: until --lock or the end of the session).
int RunUnlockMode(const Arguments& args);
// Ends the agent of the profile file, which wipes the password.
int RunLockMode(const Arguments& args);

} // namespace tarrowin::cli
