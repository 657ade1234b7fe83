// Every mode of tarrowin-knock, chosen by the option that leads its arguments.

#include "cli/CommandLine.h"

#include "cli/AgentMode.h"
#include "cli/CliMode.h"
#include "cli/ExitCodes.h"
#include "cli/KnockMode.h"
#include "cli/PasswordReader.h"
#include "cli/PingCommand.h"
#include "cli/ProfileCommands.h"
#include "cli/SpaKeygenMode.h"
#include "cli/VersionMode.h"
#include "common/Exception.h"
#include "common/Text.h"
#include "profiles/ProfileLocation.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>
#include <iterator>
#include <optional>

namespace tarrowin::cli {

namespace {

// A mode of tarrowin-knock, chosen by the option that leads its arguments.
struct Mode {
    const char* option;                // its option, e.g. "--version"
    const char* value;                 // the name of the value the option takes (NAME), or null
    const char* operands;              // the names of all its operands, its value's first ("" for none)
    const char* usage;                 // its synopsis after the program name, for --help
    int (*run)(const Arguments& args); // gets its value, its operands, then its options; returns an ExitCode
};

int RunHelp(const Arguments& args);

// The modes, chosen by their leading option; arguments without one go to the knock mode.
// A new mode plugs in here with one line (its option, synopsis and entry point), its code in a
// file of its own beside this one.
const Mode kModes[] = {
    {"--help", nullptr, "", "-h|--help", &RunHelp},
    {"--version", nullptr, "", "--version", &RunVersionMode},
    {"--ping", nullptr, "HOST", PingUsage, &RunPingMode},
    {"--list", nullptr, "", ListUsage, &RunListMode},
    {"--profile", "NAME", "NAME", ProfileUsage, &RunProfileMode},
    {"--add", "NAME", "NAME HOST COMMAND", AddUsage, &RunAddMode},
    {"--remove", "NAME", "NAME", RemoveUsage, &RunRemoveMode},
    {"--import-knockd", "CONF", "CONF", ImportKnockdUsage, &RunImportKnockdMode},
    {"--import-fwknoprc", "RCFILE", "RCFILE", ImportFwknoprcUsage, &RunImportFwknoprcMode},
    {"--spa-keygen", nullptr, "", SpaKeygenUsage, &RunSpaKeygenMode},
    {"--unlock", nullptr, "", UnlockUsage, &RunUnlockMode},
    {"--lock", nullptr, "", LockUsage, &RunLockMode},
};

// The options of the modes that take a value; every other known option is a flag.
constexpr const char16_t* kValueOptions[] = {u"--file",           u"--password-fd", u"--host",
                                             u"--verify",         u"--verify-timeout", u"--retries",
                                             u"--connect",        u"--listen",      u"--for",
                                             u"--sequences"};
constexpr const char16_t* kFlags[] = {u"--no-auto-delay", u"-4", u"-6", u"--quiet", u"--verbose",
                                      u"--fdpass", u"--dry-run"};

// One synopsis, broken before a word that would go past column 80 and continued under its first word.
void PrintSynopsis(std::u16string_view lead, const char* usage) {
    std::u16string line(lead);
    for (const std::u16string& word : Split(Latin1(usage), u' ')) {
        if (line.size() > lead.size() && line.size() + 1 + word.size() > 80) {
            PrintLine(stdout, line);
            line = std::u16string(lead.size(), u' ');
        } else if (line.size() > lead.size()) {
            line += u' ';
        }
        line += word;
    }
    PrintLine(stdout, line);
}

int RunHelp(const Arguments& args) {
    if (!args.empty()) {
        return UsageError(u"--help takes no arguments");
    }
    PrintSynopsis(u"Usage: tarrowin-knock ", KnockUsage);
    PrintSynopsis(u"       tarrowin-knock ", KnockOptionsUsage);
    for (const Mode& mode : kModes) {
        PrintSynopsis(u"       tarrowin-knock ", mode.usage);
    }
    for (const char* usage : {VerifyUsage, ConnectUsage})
        PrintSynopsis(u"       (", (std::string(usage) + ")").c_str());
    PrintLine(stdout, Latin1(R"(
Options and operands go in any order; an option's value is the next word or
follows "=" (--file=PATH), and "--" ends the options. One mode option at most.

Knocks on HOST as COMMAND says: "PK" followed by tokens Tn (TCP knock on port
n), Un (UDP knock on port n) and Dn (pause of n ms), for example
PKT7000U7001D200T7002. Every step is written to standard output as it happens;
"Need more params" and "Host not found" go to standard error. Each knock is
followed by a pause of 500 ms unless --no-auto-delay is given; with --verify
or --connect the last knock is not, the door wait follows at once.

COMMAND "SP A:tcp/22 K:KEY H:HMACKEY [P:PORT] [S:ADDRESS] [T:SECONDS]
[N:[IP,]NPORT] [D:DIGEST]" sends one Single Packet Authorization packet
(AES-256-CBC with HMAC, as fwknopd 2.6 takes it) to UDP port PORT (default
62201) of HOST, asking fwknopd there to open the ports of A: (proto/port, tcp or
udp, comma-separated) for ADDRESS. K: and H: are the KEY_BASE64 and
HMAC_KEY_BASE64 of the server's access.conf; --spa-keygen prints a new pair with
the stanza to put there. D: is its HMAC_DIGEST_TYPE: sha256 (the default),
sha384 or sha512. T: asks for the door to stay open SECONDS (1 to 65535; the
server caps it at its MAX_FW_TIMEOUT) instead of the server's FW_ACCESS_TIMEOUT.
N:IP,NPORT asks the server to forward its port NPORT to the port of A: on the
internal host IP (fwknopd.conf: ENABLE_IPT_FORWARDING); N:NPORT forwards NPORT
to the port of A: on the server itself (ENABLE_IPT_LOCAL_NAT). With N:, A: names
one port, the server's OPEN_PORTS must hold proto/NPORT, and you connect to
NPORT. ADDRESS must be IPv4; by default it is the local address that reaches
HOST. Behind NAT the server sees another address: give S:0.0.0.0 to have it
open for the packet's source (unless its access.conf sets
REQUIRE_SOURCE_ADDRESS), or your public address. A missing or malformed field
ends the run with status 4 and a message naming it. Keys on the command line are
visible to other users (ps): make them straight into a profile with
--spa-keygen --add NAME HOST 'SP A:tcp/22', which prints the stanza for the
server, or give the command on standard input with --add NAME HOST -.

HOST is a dotted IPv4 address, localhost, an IPv6 address (::1, [::1],
fe80::1%eth0) or a name; a name is knocked on its IPv4 address, or on its IPv6
address when it has no IPv4 one. -4 and -6 keep a run (and --ping) to one
family; with -6 a name is looked up for IPv6 only.

--verify PORT waits after the sequence for the door to open: TCP connection
attempts to PORT on the knocked address for up to --verify-timeout MS (default
3000), a refused one tried again about every 20 ms, an unanswered one left open
beside a new one about every 100 ms. It prints "door open: PORT answers after N
ms", or when the time is up "door closed: PORT" followed by why: "refused the
connection", "did not answer within MS ms" or "could not be reached"; while
closed, --retries N runs the whole sequence again up to N more times, each run
after the one before has ended.

--connect PORT knocks, waits for the door as --verify does, then joins standard
input and output to the connection to PORT on the very address that was knocked,
until both directions have ended (the end of standard input shuts down the
sending side; the peer's end closes standard output). Standard output then
carries the connection's bytes only, and the log is left out unless --verbose
writes it to standard error (--quiet, the default, is still taken); errors and a
closed door are always reported there. Made for ssh's ProxyCommand, e.g. in
~/.ssh/config:

    Host home
        HostName home.example.org
        ProxyCommand tarrowin-knock --profile home --connect %p

or for every host named as a profile is (%n: the name given to ssh):

    Host *
        ProxyCommand tarrowin-knock --profile %n --connect %p

--fdpass (with --connect) hands the connection to ssh over standard output
instead of relaying it, for ssh's ProxyUseFdpass yes, and exits with status 0;
when standard output is not a Unix socket it exits with status 64 before
anything is sent, and with 14 when the handover fails.

--listen [ADDR:]LPORT (with --connect) listens on LPORT of 127.0.0.1 (or ADDR)
and serves each connection: it knocks, waits for the door and relays it to
PORT, until SIGINT or SIGTERM (status 0). Standard error gets a start line,
closed doors, and the knocks with --verbose. The command is read once; with
--profile the entry's command, its keys included, stays in memory meanwhile
(for a one-time door with no agent, the file's password too). A port that
cannot be listened on gives status 64.

Exit status: 0 when the run went to its end (knocks on closed ports included)
and, with --verify, the door answered; 2 when HOST could not be resolved (or has
no address of the family -4 or -6 asks for), so a knock sent nothing; 3 when the
command is shorter than three characters or does not start with PK or SP, 4 when
a token's number is empty or out of range or an SP field is missing or
malformed, 11 when the door was still closed after the last run (with --connect,
before anything was written to standard output), 14 when standard output could
not be written, 15 when the connection of --connect was lost midway, 64 for bad
arguments. A reader of the output that goes away early (| head -1) does not cut
the sequence short.

--ping sends one ICMP (or ICMPv6) echo request to HOST and prints the replying
address and the round-trip time (exit status 0), "no reply" (1) or "not
resolved" (2); it needs root, CAP_NET_RAW or a group in
net.ipv4.ping_group_range, else it exits with status 10.)"));
    PrintLine(stdout, Latin1(ProfileHelp));
    PrintLine(stdout, Latin1(AgentHelp));
    PrintLine(stdout, u"\nDefault profile file: " + DefaultProfilePath());
    return Success;
}

template <typename List> bool Holds(const List& list, std::u16string_view word) {
    return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

const Mode* FindMode(std::u16string_view option) {
    for (const Mode& mode : kModes)
        if (option == Latin1(mode.option))
            return &mode;
    return nullptr;
}

bool IsKeygenAndAdd(const Mode* a, const Mode* b) {
    const std::string_view x = a->option;
    const std::string_view y = b->option;
    return (x == "--spa-keygen" && y == "--add") || (x == "--add" && y == "--spa-keygen");
}

bool IsKnownOption(std::u16string_view word) {
    const std::u16string_view name = word.substr(0, word.find(u'='));
    return FindMode(name) || Holds(kValueOptions, name) || Holds(kFlags, name);
}

// The arguments as getopt_long takes them: options and operands in any order, an option's value
// as the next word or after "=", and "--" ending the options. The mode's option and its value go
// first, then the operands, then the other options in their order; without a mode, the options
// go first and the operands follow a "--".
struct SortedArguments {
    const Mode* mode = nullptr;
    Arguments words;
};

SortedArguments SortArguments(const Arguments& args) {
    const Mode* mode = nullptr;
    std::u16string modeWord;
    Arguments modeValue;
    Arguments operands;
    Arguments options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::u16string& arg = args[i];
        if (arg == u"--") {
            operands.insert(operands.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        }
        if (!arg.starts_with(u'-') || arg == u"-") {
            operands.push_back(arg);
            continue;
        }
        const std::size_t equals = arg.starts_with(u"--") ? arg.find(u'=') : std::u16string::npos;
        const std::u16string name = arg.substr(0, equals);
        std::optional<std::u16string> value;
        if (equals != std::u16string::npos)
            value = arg.substr(equals + 1);
        const Mode* given = FindMode(name == u"-h" ? u"--help" : name);
        // --spa-keygen --add: the keys go into the new profile; the mode is --add's.
        if (given && mode && !value && IsKeygenAndAdd(given, mode)) {
            options.push_back(u"--spa-keygen");
            if (given->option == std::string_view("--spa-keygen"))
                continue;
            mode = nullptr;
        }
        if (given) {
            if (mode)
                throw Exception(mode == given ? name + u" is given twice"
                                              : modeWord + u" and " + name + u" are two modes: give one");
            mode = given;
            modeWord = name;
            if (!given->value) {
                if (value)
                    throw Exception(name + u" takes no value");
                continue;
            }
            // Its value is the next word, unless that is another option of this program.
            if (!value && i + 1 < args.size() && !IsKnownOption(args[i + 1]) && args[i + 1] != u"--")
                value = args[++i];
            if (!value)
                throw Exception(name + u" needs " + Latin1(given->value));
            modeValue.push_back(*value);
        } else if (Holds(kValueOptions, name)) {
            options.push_back(name);
            if (value)
                options.push_back(*value);
            else if (i + 1 < args.size())
                options.push_back(args[++i]);
        } else if (value && Holds(kFlags, name)) {
            throw Exception(name + u" takes no value");
        } else {
            // A flag, or an option no mode knows: the mode's own check names it.
            options.push_back(arg);
        }
    }
    SortedArguments sorted;
    sorted.mode = mode;
    if (mode) {
        // Exactly the mode's operands, so that no option is ever taken for one of them.
        operands.insert(operands.begin(), modeValue.begin(), modeValue.end());
        const std::vector<std::u16string> names = Split(Latin1(mode->operands), u' ', true);
        if (operands.size() > names.size())
            throw Exception(u"unexpected argument '" + operands[names.size()] + u"'");
        if (operands.size() < names.size())
            throw Exception(Latin1(mode->option) + u" needs " + Latin1(mode->operands));
        sorted.words = operands;
        sorted.words.insert(sorted.words.end(), options.begin(), options.end());
    } else {
        sorted.words = options;
        if (!operands.empty()) {
            sorted.words.push_back(u"--");
            sorted.words.insert(sorted.words.end(), operands.begin(), operands.end());
        }
    }
    return sorted;
}

int Dispatch(const Arguments& args) {
    SortedArguments sorted;
    try {
        sorted = SortArguments(args);
    } catch (const Exception& e) {
        return UsageError(e.message());
    }
    return sorted.mode ? sorted.mode->run(sorted.words) : RunKnockMode(sorted.words);
}

} // namespace

} // namespace tarrowin::cli

namespace tarrowin::cli {

int RunCommandLine(int argc, char** argv, ProfileFolderKind folder) {
    GuardStandardDescriptors();
    NoteInheritedDescriptors();
    SetProfileFolderKind(folder);
    // The parts of the user's locale that this program's texts follow: the UDP knock's time text
    // (LC_TIME, in the characters of LC_CTYPE) and the C library's error texts (LC_MESSAGES). The
    // others would only be loaded from disk.
    for (const int category : {LC_CTYPE, LC_TIME, LC_MESSAGES})
        std::setlocale(category, "");
    // The arguments in the locale's encoding (UTF-8), taken as given: a leading U+FEFF is a
    // character of one, not a byte-order mark to drop; a byte that is no UTF-8 becomes U+FFFD.
    Arguments args;
    for (int i = 1; i < argc; ++i)
        args.push_back(Utf16(argv[i]));
    std::signal(SIGPIPE, SIG_IGN);
    return Finish(Dispatch(args));
}

} // namespace tarrowin::cli
