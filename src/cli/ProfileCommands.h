#pragma once

#include <QStringList>

namespace tarrowin::cli {

// The profile modes of tarrowin-knock. Each gets the arguments after its leading option and
// returns an ExitCode; without --file PATH they use the default profile file beside the program.
// Passwords are read with ReadPassword; messages go to standard error, entry lines and the knock
// log to standard output.

inline constexpr const char* ListUsage = "--list [--file PATH]";
inline constexpr const char* ProfileUsage = "--profile NAME [--file PATH] [--no-auto-delay]";
inline constexpr const char* AddUsage = "--add NAME HOST COMMAND [--file PATH]";
inline constexpr const char* RemoveUsage = "--remove NAME [--file PATH]";

// The paragraph of --help about these modes.
inline constexpr const char* ProfileHelp = R"(
--list, --profile, --add and --remove work on an encrypted profile file, by default knock.klf
beside the program. The password is read from the terminal without echo, or as one line of
standard input. Their exit status: 5 wrong password, 6 the file is missing, holds no entries or
cannot be read, 7 no profile of that name, 8 the file could not be written (the old one stays
whole), 9 the new password and its confirmation differ, no password was given or it is not text,
11 the path is not a profile file (nothing is read or changed), 12 another program kept the file
locked; --profile otherwise ends as a knock does. --add refuses ";" in NAME and HOST (64).)";

// Prints the entry lines of the unlocked file, one per line, exactly as stored.
int RunListMode(const QStringList& args);
// Knocks the first profile of that name, as a plain knock of its host and command.
int RunProfileMode(const QStringList& args);
// Appends an entry; creates the file under a new password (asked twice) when there is none.
int RunAddMode(const QStringList& args);
// Removes the first entry of that name.
int RunRemoveMode(const QStringList& args);

} // namespace tarrowin::cli
