#pragma once

#include "cli/CliMode.h"

namespace tarrowin::cli {

inline constexpr const char* UnlockUsage = "--unlock [--file PATH] [--password-fd N] [--for MINUTES]";
inline constexpr const char* LockUsage = "--lock [--file PATH]";

// The paragraph of --help about the agent.
inline constexpr const char* AgentHelp = R"(
--unlock asks for the profile file's password once (three tries on a terminal)
and starts an agent that holds it in the background, for --for MINUTES (15 by
default; 0: until --lock or the end of the session). Meanwhile --list,
--profile, --add, --remove and the imports of that file need no password and
no terminal (ssh -o BatchMode=yes, cron, scripts); the agent answers them with
the entries they ask for and makes their writes itself, under the file's lock.
Its socket is in the user's runtime folder ($XDG_RUNTIME_DIR/tarrowin, 0700),
and it answers this user only. Its memory is locked and cannot be dumped; it
wipes the password at --lock, at its time's end, on SIGTERM and when the
runtime folder goes at logout. Without a runtime folder of the user's own
--unlock ends with status 16 (as a mode does whose agent stopped answering).
--password-fd N given to a mode reads the password there instead of asking the
agent. --lock ends the file's agent at once.)";

// Asks for the profile file's password once and starts an agent that holds it, in the
// background, for --for MINUTES (15 by default; 0: until --lock or the end of the session).
int RunUnlockMode(const Arguments& args);
// Ends the agent of the profile file, which wipes the password.
int RunLockMode(const Arguments& args);

} // namespace tarrowin::cli
