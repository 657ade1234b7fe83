#include "cli/KnockMode.h"

#include "cli/CliMode.h"
#include "cli/CommandFailure.h"
#include "cli/ExitCodes.h"
#include "common/Exception.h"
#include "common/Text.h"
#include "knock/ConnectionRelay.h"
#include "knock/DoorCheck.h"
#include "knock/DoorForwarder.h"
#include "knock/FdPass.h"
#include "knock/HostResolver.h"
#include "knock/KnockGuard.h"
#include "knock/OneTimeSequences.h"
#include "knock/SocketError.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <limits>

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarrowin::cli {

namespace {

// The knocks on the network, with the log and the message box on the console.
class ConsoleKnockEnvironment : public NetworkKnockEnvironment {
public:
    // The log goes to log, or nowhere when it is null.
    // A door wait that follows the run (doorFollows) starts right after the last knock.
    ConsoleKnockEnvironment(std::u16string host, bool autoDelay, bool doorFollows,
                            const HostResolver& resolver, IpFamily family, std::FILE* log)
        : NetworkKnockEnvironment(resolver, family), host_(std::move(host)), autoDelay_(autoDelay),
          doorFollows_(doorFollows), log_(log) {}

    std::u16string hostText() override { return host_; }
    bool autoDelay() override { return autoDelay_; }
    bool autoDelayAfterLastKnock() override { return !doorFollows_; }
    void appendLog(const std::u16string& line) override {
        // An entry may hold a line break (a failure text); PrintLine folds it.
        if (log_)
            PrintLine(log_, line);
    }
    void showMessage(const std::u16string& text) override {
        PrintError(text);
        neededMoreParams_ = neededMoreParams_ || text == NeedMoreParamsMessage;
        showedHostNotFound_ = showedHostNotFound_ || text == HostNotFoundMessage;
    }
    bool neededMoreParams() const { return neededMoreParams_; }
    bool showedHostNotFound() const { return showedHostNotFound_; }

private:
    std::u16string host_;
    bool autoDelay_;
    bool doorFollows_;
    std::FILE* log_;
    bool neededMoreParams_ = false;
    bool showedHostNotFound_ = false;
};

// The system's name rules, remembering the address of the last knock (the door is checked on the
// address that was knocked) and the first lookup of a run that failed: the knock then sent
// nothing, which the exit status tells a script.
class RememberingResolver : public HostResolver {
public:
    SocketAddress resolve(std::u16string_view host, IpFamily family) const override {
        try {
            last_ = SystemResolver().resolve(host, family);
        } catch (const SocketError& e) {
            if (!failure_)
                failure_ = e.code();
            throw;
        }
        return *last_;
    }
    const std::optional<SocketAddress>& last() const { return last_; }
    const std::optional<int>& failure() const { return failure_; }
    void forgetFailure() { failure_.reset(); }

private:
    mutable std::optional<SocketAddress> last_;
    mutable std::optional<int> failure_;
};

// A failed lookup in the words of the C library, as other programs here say it ("temporary
// failure in name resolution"); the knock's log keeps its own texts.
std::u16string LookupFailureText(int code) {
    const int gaiCodes[][2] = {
        {kHostNotFound, EAI_NONAME}, {kTryAgain, EAI_AGAIN}, {kNoRecovery, EAI_FAIL}, {kNoData, EAI_NODATA}};
    const char* text = std::strerror(code);
    for (const auto& [ours, gai] : gaiCodes) {
        if (code == ours)
            text = ::gai_strerror(gai);
    }
    std::u16string words = Utf16(text);
    // The C library's texts are English: their first letter is ASCII.
    if (!words.empty() && words[0] >= u'A' && words[0] <= u'Z')
        words[0] = static_cast<char16_t>(words[0] - u'A' + u'a');
    return words;
}

// "PK", or "PK or SP", ...
std::u16string KnownStrategies() {
    std::u16string text;
    for (const std::u16string_view prefix : StrategyPrefixes)
        text += (text.empty() ? u"" : u" or ") + std::u16string(prefix);
    return text;
}

// A decimal number from min to max, else the problem for that option.
int NumberOption(std::u16string_view option, std::u16string_view text, int min, int max) {
    std::int64_t value = 0;
    bool inRange = !text.empty();
    for (const char16_t c : text) {
        if (c < u'0' || c > u'9' || value > max) {
            inRange = false;
            break;
        }
        value = value * 10 + (c - u'0');
    }
    if (!inRange || value < min || value > max) {
        throw Exception(std::u16string(option) + u" needs a number from " + Number(min) + u" to " +
                        Number(max));
    }
    return static_cast<int>(value);
}

// The port the door is waited for on: that of --verify or of --connect.
std::optional<std::uint16_t> DoorPort(const KnockOptions& options) {
    return options.connectPort ? options.connectPort : options.verifyPort;
}

// The line printed for what the door did.
std::u16string DoorLine(const DoorResult& door, const KnockOptions& options) {
    const std::u16string port = Number(*DoorPort(options));
    switch (door.answer) {
    case DoorAnswer::Answered:
        return u"door open: " + port + u" answers after " + Number(door.elapsed.count()) + u" ms";
    case DoorAnswer::Refused:
        return u"door closed: " + port + u" refused the connection";
    case DoorAnswer::Silent:
        return u"door closed: " + port + u" did not answer within " + Number(options.verifyTimeoutMs) +
               u" ms";
    case DoorAnswer::Unreachable:
        break;
    }
    return u"door closed: " + port + u" could not be reached";
}

// Joins standard input and output to the connection through the door until both have ended.
int Relay(SocketHandle connection, std::uint16_t port) {
    // Nothing may stand between the connection's bytes and standard output.
    std::fflush(stdout);
    const RelayResult relay = RelayConnection(STDIN_FILENO, STDOUT_FILENO, std::move(connection));
    if (relay.end == RelayEnd::ConnectionLost) {
        PrintError(u"connection to port " + Number(port) + u" lost: " + Utf16(std::strerror(relay.error)));
        return ConnectionLost;
    }
    return Success;
}

// The forwarder reports what an opening throws as an Exception.
template <typename Step> void AsException(Step step) {
    try {
        step();
    } catch (const Failure& failure) {
        throw Exception(failure.message);
    }
}

DoorForwarder* g_forwarder = nullptr;

void StopForwarder(int) {
    if (g_forwarder)
        g_forwarder->stop();
}

// --listen: every connection accepted on the listening address knocks, waits for the door and is
// relayed to the service behind it, until SIGINT or SIGTERM.
int Forward(std::u16string_view host, std::u16string_view command, const KnockOptions& options,
            OneTimeSource* oneTime) {
    SocketHandle listening;
    try {
        listening = ListenOn(*options.listen);
    } catch (const SocketError& e) {
        PrintError(u"cannot listen on " + options.listenText + u": " + Utf16(std::strerror(e.code())));
        return Usage;
    }
    std::FILE* const knockLog = options.verbose ? stderr : nullptr;
    DoorForwarderSettings settings;
    settings.log = [](const std::u16string& line) { PrintLine(stderr, line); };
    // The forwarder runs one opening at a time, so the knocks of two never mix.
    settings.openDoor = [host = std::u16string(host), oneTimeCommand = std::u16string(command), &options,
                         knockLog, oneTime](const DoorWaitLimits& limits) {
        // A one-time door: each opening takes the next sequence, in the door's turn.
        std::shared_ptr<void> turn;
        std::u16string command = oneTimeCommand;
        std::u16string sequence;
        const auto settle = [&](bool opened) {
            if (oneTime)
                AsException([&] { oneTime->settle(sequence, opened); });
        };
        if (oneTime) {
            AsException([&] {
                turn = oneTime->turn();
                sequence = oneTime->take(false);
            });
            command = OneTimeKnockCommand(sequence);
        }
        for (int run = 0;; ++run) {
            if (run > 0 && knockLog)
                PrintLine(knockLog, u"retry " + Number(run) + u" of " + Number(options.retries));
            RememberingResolver resolver;
            ConsoleKnockEnvironment env(host, options.autoDelay, true, resolver, options.family, knockLog);
            RunKnockCommand(command, env);
            if (!resolver.last()) {
                try {
                    resolver.resolve(host, options.family);
                } catch (const Exception&) {
                    // reported below
                }
            }
            if (const std::optional<int>& failure = resolver.failure()) {
                settle(false);
                throw Exception(u"cannot knock on '" + host + u"': " + LookupFailureText(*failure));
            }
            DoorResult door =
                WaitForDoor(*resolver.last(), *options.connectPort, options.verifyTimeoutMs, limits);
            if (door.answer == DoorAnswer::Answered) {
                settle(true);
                if (knockLog)
                    PrintLine(knockLog, DoorLine(door, options));
                return std::move(door.connection);
            }
            if (run >= options.retries) {
                settle(false);
                throw Exception(DoorLine(door, options));
            }
            PrintLine(stderr, DoorLine(door, options));
        }
    };
    DoorForwarder forwarder(std::move(listening), std::move(settings));
    g_forwarder = &forwarder;
    struct sigaction action {};
    action.sa_handler = &StopForwarder;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    PrintLine(stderr, u"forwarding " + options.listenText + u" through the door to port " +
                          Number(*options.connectPort));
    forwarder.run();
    g_forwarder = nullptr;
    return Success;
}

} // namespace

Arguments TakeKnockOptions(const Arguments& args, KnockOptions& options) {
    Arguments rest;
    std::vector<std::u16string_view> seen;
    const auto once = [&seen](std::u16string_view option) {
        if (std::find(seen.begin(), seen.end(), option) != seen.end()) {
            throw Exception(std::u16string(option) + u" is given twice");
        }
        seen.push_back(option);
    };
    const auto given = [&seen](std::u16string_view option) {
        return std::find(seen.begin(), seen.end(), option) != seen.end();
    };
    const auto value = [&args](std::size_t& i, std::u16string_view name) -> const std::u16string& {
        if (i + 1 >= args.size()) {
            throw Exception(args[i] + u" needs " + std::u16string(name));
        }
        return args[++i];
    };
    constexpr int kMaxInt = std::numeric_limits<int>::max();
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::u16string& arg = args[i];
        if (arg == u"--no-auto-delay") {
            once(u"--no-auto-delay");
            options.autoDelay = false;
        } else if (arg == u"-4" || arg == u"-6") {
            once(u"-4 or -6");
            options.family = arg == u"-4" ? IpFamily::IPv4 : IpFamily::IPv6;
        } else if (arg == u"--verify") {
            once(u"--verify");
            options.verifyPort = static_cast<std::uint16_t>(NumberOption(arg, value(i, u"PORT"), 1, 65535));
        } else if (arg == u"--verify-timeout") {
            once(u"--verify-timeout");
            options.verifyTimeoutMs = NumberOption(arg, value(i, u"MS"), 1, kMaxInt);
        } else if (arg == u"--retries") {
            once(u"--retries");
            options.retries = NumberOption(arg, value(i, u"N"), 0, kMaxInt);
        } else if (arg == u"--connect") {
            once(u"--connect");
            options.connectPort = static_cast<std::uint16_t>(NumberOption(arg, value(i, u"PORT"), 1, 65535));
        } else if (arg == u"--quiet") {
            once(u"--quiet");
            options.quiet = true;
        } else if (arg == u"--verbose") {
            once(u"--verbose");
            options.verbose = true;
        } else if (arg == u"--listen") {
            once(u"--listen");
            const std::u16string& text = value(i, u"[ADDR:]LPORT");
            options.listen = ListenAddressFromText(Utf8(text));
            if (!options.listen) {
                throw Exception(u"--listen needs [ADDR:]LPORT: a port from 1 to 65535, after a numeric "
                                u"address (an IPv6 one in brackets) when given");
            }
            options.listenText = text;
        } else if (arg == u"--fdpass") {
            once(u"--fdpass");
            options.fdpass = true;
        } else {
            rest.push_back(arg);
        }
    }
    if (options.verifyPort && options.connectPort) {
        throw Exception(u"--connect waits for its own door: leave out --verify");
    }
    if (!options.verifyPort && !options.connectPort && (given(u"--verify-timeout") || given(u"--retries"))) {
        throw Exception(u"--verify-timeout and --retries go with --verify PORT or --connect PORT");
    }
    if (options.quiet && !options.connectPort) {
        throw Exception(u"--quiet goes with --connect PORT");
    }
    if (options.verbose && !options.connectPort) {
        throw Exception(u"--verbose goes with --connect PORT");
    }
    if (options.verbose && options.quiet) {
        throw Exception(u"--verbose and --quiet contradict each other: give one");
    }
    if (options.fdpass && !options.connectPort) {
        throw Exception(u"--fdpass goes with --connect PORT");
    }
    if (options.listen && !options.connectPort) {
        throw Exception(u"--listen goes with --connect PORT");
    }
    if (options.listen && options.fdpass) {
        throw Exception(u"--listen relays each connection itself: leave out --fdpass");
    }
    if (options.fdpass) {
        // Checked before the profile's password is asked for and before anything is sent.
        CheckCanPassOver(STDOUT_FILENO);
    }
    return rest;
}

int RunKnockMode(const Arguments& args) {
    // The options, then "--" and the operands.
    const auto end = std::find(args.begin(), args.end(), u"--");
    KnockOptions options;
    Arguments unknown;
    try {
        unknown = TakeKnockOptions(Arguments(args.begin(), end), options);
    } catch (const Exception& e) {
        return UsageError(e.message());
    }
    if (!unknown.empty()) {
        // An option of the profile modes, given without one.
        const std::u16string& word = unknown.front();
        for (const std::u16string_view option :
             {u"--file", u"--password-fd", u"--host", u"--for", u"--dry-run", u"--sequences"}) {
            if (word == option || word.starts_with(std::u16string(option) + u"="))
                return UsageError(std::u16string(option) +
                                  u" goes with a mode such as --list or --profile NAME, not with a knock of "
                                  u"HOST COMMAND");
        }
        return UsageError(u"unknown option '" + word + u"'");
    }
    const Arguments positional(end == args.end() ? end : end + 1, args.end());
    if (positional.size() > 2) {
        return UsageError(u"unexpected argument '" + positional[2] + u"'");
    }
    if (positional.size() != 2) {
        return UsageError(u"expected HOST and COMMAND");
    }
    if (positional[0].empty()) {
        return UsageError(u"HOST is empty");
    }
    return RunKnock(positional[0], positional[1], options);
}

int RunKnock(std::u16string_view host, std::u16string_view command, const KnockOptions& options,
             OneTimeSource* oneTime) {
    if (host.empty()) {
        // A profile saved without a host: no knock could reach anything.
        PrintError(u"no host to knock on");
        return NotResolved;
    }
    if (!NeedsMoreParams(command) && !HasKnownStrategy(command)) {
        // The run would send nothing; a script must not go on as if it had knocked. Only the
        // prefix is shown: the rest may be a door's keys (" SP ... K:...").
        PrintError(u"the command starts with '" + std::u16string(command.substr(0, 2)) +
                   u"', not with a strategy this client acts on (" + KnownStrategies() +
                   u"): nothing was sent");
        return NeedMoreParams;
    }
    if (options.listen) {
        if (NeedsMoreParams(command)) {
            PrintError(NeedMoreParamsMessage);
            return NeedMoreParams;
        }
        return Forward(host, command, options, oneTime);
    }
    // With --connect, standard output carries the connection alone: the log goes to standard error,
    // and only when asked for (ssh shows a ProxyCommand's standard error on the user's terminal).
    std::FILE* const log = !options.connectPort ? stdout : options.verbose ? stderr : nullptr;
    const auto logLine = [log](std::u16string_view line) {
        if (log)
            PrintLine(log, line);
    };
    const std::optional<std::uint16_t> doorPort = DoorPort(options);
    // A one-time door: the next sequence, taken in the door's turn, which lasts until the door
    // wait has told whether it was taken. Without a door wait nothing will tell: it counts as used.
    std::shared_ptr<void> turn;
    std::u16string sequence;
    std::u16string oneTimeCommand;
    if (oneTime) {
        turn = oneTime->turn();
        sequence = oneTime->take(!doorPort);
        oneTimeCommand = OneTimeKnockCommand(sequence);
        command = oneTimeCommand;
    }
    const auto settle = [&](bool opened) {
        if (oneTime && doorPort) {
            oneTime->settle(sequence, opened);
            turn.reset();
        }
    };
    RememberingResolver resolver;
    for (int run = 0;; ++run) {
        if (run > 0) {
            logLine(u"retry " + Number(run) + u" of " + Number(options.retries));
        }
        // Runs follow each other and never overlap, so a daemon sees each sequence whole.
        ConsoleKnockEnvironment env(std::u16string(host), options.autoDelay, doorPort.has_value(), resolver,
                                    options.family, log);
        resolver.forgetFailure();
        try {
            RunKnockCommand(command, env);
        } catch (const EConvertError& e) {
            PrintError(e.message());
            return ConversionError;
        }
        if (env.neededMoreParams()) {
            return NeedMoreParams;
        }
        if (doorPort && !resolver.last()) {
            // No knock looked the host up (a command of pauses only): the door needs its address.
            try {
                resolver.resolve(host, options.family);
            } catch (const Exception&) {
                // reported below, as a knock's failed lookup is
            }
        }
        if (const std::optional<int>& failure = resolver.failure()) {
            settle(false); // nothing was sent
            // "Host not found" is on standard error already; any other lookup failure is not.
            if (!env.showedHostNotFound()) {
                PrintError(u"cannot knock on '" + std::u16string(host) + u"': " +
                           LookupFailureText(*failure));
            }
            return NotResolved;
        }
        if (!doorPort) {
            return Success;
        }
        // The door is waited for on the address that was knocked, never on one of a second lookup.
        DoorResult door = WaitForDoor(*resolver.last(), *doorPort, options.verifyTimeoutMs);
        if (door.answer == DoorAnswer::Answered) {
            settle(true);
            logLine(DoorLine(door, options));
            if (!options.connectPort) {
                ::shutdown(door.connection.fd(), SHUT_WR); // an orderly close
                return Success;
            }
            if (options.fdpass) {
                // ssh takes the connection over; this program has nothing left to do.
                try {
                    PassDescriptor(STDOUT_FILENO, door.connection.fd());
                } catch (const Exception& e) {
                    PrintError(e.message());
                    return OutputFailed;
                }
                return Success;
            }
            return Relay(std::move(door.connection), *options.connectPort);
        }
        // A closed door is news even without --verbose: the program on the other side sees only an end.
        if (options.connectPort) {
            PrintLine(stderr, DoorLine(door, options));
        } else {
            logLine(DoorLine(door, options));
        }
        if (run >= options.retries) {
            settle(false);
            return DoorClosed;
        }
    }
}

} // namespace tarrowin::cli
