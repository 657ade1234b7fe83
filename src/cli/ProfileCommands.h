#pragma once

#include "agent/AgentMessage.h"
#include "cli/CliMode.h"
#include "cli/PasswordReader.h"
#include "common/Secret.h"

namespace tarrowin::cli {

// The profile modes of tarrowin-knock. Each gets the arguments after its leading option and
// returns an ExitCode; without --file PATH they use DefaultProfilePath().
// Passwords are read with ReadPassword; messages go to standard error, entry lines and the knock
// log to standard output.

inline constexpr const char* ListUsage = "--list [--file PATH] [--password-fd N]";
inline constexpr const char* ProfileUsage =
    "--profile NAME [--file PATH] [--password-fd N] [--no-auto-delay] [-4|-6] [VERIFY|CONNECT]";
inline constexpr const char* AddUsage = "--add NAME HOST COMMAND|- [--file PATH] [--password-fd N]";
inline constexpr const char* RemoveUsage = "--remove NAME [--file PATH] [--password-fd N]";
inline constexpr const char* ImportKnockdUsage =
    "--import-knockd CONF --host HOST [--sequences FILE] [--file PATH] [--password-fd N] [--dry-run]";
inline constexpr const char* ImportFwknoprcUsage =
    "--import-fwknoprc RCFILE [--host HOST] [--file PATH] [--password-fd N] [--dry-run]";

// The paragraph of --help about these modes.
inline constexpr const char* ProfileHelp = R"(
--list, --profile, --add and --remove work on an encrypted profile file, by
default the one named below. The password is read from the terminal without
echo after "Password for PATH: " (three tries), or as one line of standard
input; with --password-fd N, as one line of descriptor N (a new file's
password is then not asked twice). With --connect,
--profile reads it from the controlling terminal, since standard input carries
the connection; without a terminal it needs --password-fd N. No option or
environment variable takes the password itself. Their exit status: 5 wrong
password, 6 the file is missing, holds no entries or cannot be read, 7 no
profile of that name, 8 the file could not be written (the old one stays whole),
9 the new password and its confirmation differ, no password was given, it is not
text, or it could not be read (no terminal, a descriptor that is not open), 12
the path is not a profile file (nothing is read or changed), 13 another program
kept the file locked, 17 a one-time door with no sequence left (nothing was
sent); --profile otherwise ends as a knock does. --add refuses ";" in NAME and
HOST (64). With COMMAND "-", --add reads the command as one line of standard
input (the password then from the terminal or --password-fd).

--import-knockd reads a knock daemon's configuration CONF and adds one profile
per door to the file, through the same locked write as --add: the door's name,
HOST (or the door's Target) and "PK" with a T or U token per port of its
sequence. Doors that a connection attempt cannot open (TCPFlags that a SYN alone
does not meet) are skipped with a line on standard error. The entry lines go to
standard output; --dry-run only prints them.

A door with One_Time_Sequences FILE takes each sequence of FILE once, in order.
Its profile gets the sequences the server has not used (lines commented out
with "#" are used) as a one-time command: "PKO" then, per sequence, "/" and its
tokens, e.g. PKO/T7000U7001T7002/T7010U7011T7012; "*" after the first "/" marks
a sequence taken by a knock that has not yet learnt its fate, and "PKO" alone
is a door with none left. FILE is read where CONF names it, or from --sequences
FILE (a copy of the server's file; for a CONF with one such door). Importing
again replaces the door's sequences, less any this client may have spent. Each
--profile knock takes the next sequence and records it in the file before
sending it, taking turns with other knocks on the file's one-time doors until
its door wait ends. With --verify or
--connect, a door that opens used the sequence; one that stays closed still
waits for it, and the next knock sends it again. Without a door wait, a sent
sequence counts as used: if its packets were lost, import the server's file
again. A sequence left taken (the knock was killed) is never sent again. A
one-time command is not knocked as a plain COMMAND (status 4).

--import-fwknoprc reads an fwknop client's RCFILE (~/.fwknoprc) and adds one
"SP" profile per stanza, named after it, through the same locked write: the host
is the stanza's SPA_SERVER, or HOST when it names none; [default] gives its
settings to the others. ACCESS, KEY(_BASE64), HMAC_KEY(_BASE64),
SPA_SERVER_PORT, ALLOW_IP, FW_TIMEOUT, NAT_ACCESS, NAT_LOCAL with NAT_PORT and
HMAC_DIGEST_TYPE make its command; VERBOSE is passed over, with a line on
standard error. A stanza with any other variable, or one the command cannot
carry (GPG, a transport other than UDP, no HMAC key, another digest, an allow
address from a web service), is skipped with a line naming it. The profiles go
to standard output without their keys; --dry-run only prints them. Afterwards,
when every stanza with keys is in the file, the keys live in the encrypted file
and RCFILE's plain-text keys can go; otherwise the stanzas whose keys live only
in RCFILE are named.)";

// Prints the entry lines of the unlocked file, one per line, exactly as stored.
int RunListMode(const Arguments& args);
// Knocks the first profile of that name, as a plain knock of its host and command.
int RunProfileMode(const Arguments& args);
// Appends an entry; creates the file under a new password (asked twice) when there is none.
int RunAddMode(const Arguments& args);
// Removes the first entry of that name.
int RunRemoveMode(const Arguments& args);
// Adds a profile per door of a knock daemon's configuration that a knock can open.
int RunImportKnockdMode(const Arguments& args);
// Adds an "SP" profile per stanza of an fwknop client's rc file that this client can send.
int RunImportFwknoprcMode(const Arguments& args);

// For the agent of --unlock: unlocks the file at path with a password asked from source (three
// tries on a terminal) and returns it. Throws Failure.
SecretText UnlockProfileFile(const std::u16string& path, PasswordSource source);

// The agent's answer to a client's request, worked out on the file at path with its password:
// {exit status, message, payload...}. The password never leaves the agent; the answer holds the
// entries asked for.
AgentMessage AnswerAgentRequest(const std::u16string& path, const SecretText& password,
                                const AgentMessage& request);

} // namespace tarrowin::cli
