#include "cli/KnockMode.h"

#include "cli/CliMode.h"
#include "cli/ExitCodes.h"
#include "common/Exception.h"
#include "knock/ConnectionRelay.h"
#include "knock/DoorCheck.h"
#include "knock/HostResolver.h"
#include "knock/KnockGuard.h"
#include "knock/SocketError.h"

#include <algorithm>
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
    ConsoleKnockEnvironment(QString host, bool autoDelay, const HostResolver& resolver, IpFamily family,
                            std::FILE* log)
        : NetworkKnockEnvironment(resolver, family), host_(std::move(host)), autoDelay_(autoDelay),
          log_(log) {}

    QString hostText() override { return host_; }
    bool autoDelay() override { return autoDelay_; }
    void appendLog(const QString& line) override {
        // An entry may hold a line break (a failure text); PrintLine folds it.
        if (log_)
            PrintLine(log_, line);
    }
    void showMessage(const QString& text) override {
        PrintError(text);
        neededMoreParams_ = neededMoreParams_ || text == QLatin1String(NeedMoreParamsMessage);
        showedHostNotFound_ = showedHostNotFound_ || text == QLatin1String(HostNotFoundMessage);
    }
    bool neededMoreParams() const { return neededMoreParams_; }
    bool showedHostNotFound() const { return showedHostNotFound_; }

private:
    QString host_;
    bool autoDelay_;
    std::FILE* log_;
    bool neededMoreParams_ = false;
    bool showedHostNotFound_ = false;
};

// The system's name rules, remembering the address of the last knock (the door is checked on the
// address that was knocked) and the first lookup of a run that failed: the knock then sent
// nothing, which the exit status tells a script.
class RememberingResolver : public HostResolver {
public:
    quint32 resolveIPv4(const QString& host) const override { return SystemResolver().resolveIPv4(host); }
    SocketAddress resolve(const QString& host, IpFamily family) const override {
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
QString LookupFailureText(int code) {
    const int gaiCodes[][2] = {
        {kHostNotFound, EAI_NONAME}, {kTryAgain, EAI_AGAIN}, {kNoRecovery, EAI_FAIL}, {kNoData, EAI_NODATA}};
    const char* text = std::strerror(code);
    for (const auto& [ours, gai] : gaiCodes) {
        if (code == ours)
            text = ::gai_strerror(gai);
    }
    QString words = QString::fromLocal8Bit(text);
    if (!words.isEmpty())
        words[0] = words[0].toLower();
    return words;
}

// "PK", or "PK or SP", ...
QString KnownStrategies() {
    QStringList prefixes;
    for (const char* prefix : StrategyPrefixes)
        prefixes << QLatin1String(prefix);
    return prefixes.join(QLatin1String(" or "));
}

// A decimal number from min to max, else the problem for that option.
int NumberOption(const QString& option, const QString& text, int min, int max) {
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    const bool digitsOnly = !text.isEmpty() && std::all_of(text.begin(), text.end(),
                                                           [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (!ok || !digitsOnly || value < min || value > max) {
        throw Exception(QStringLiteral("%1 needs a number from %2 to %3").arg(option).arg(min).arg(max));
    }
    return static_cast<int>(value);
}

// The port the door is waited for on: that of --verify or of --connect.
std::optional<quint16> DoorPort(const KnockOptions& options) {
    return options.connectPort ? options.connectPort : options.verifyPort;
}

// The line printed for what the door did.
QString DoorLine(const DoorResult& door, const KnockOptions& options) {
    const int port = *DoorPort(options);
    switch (door.answer) {
    case DoorAnswer::Answered:
        return QStringLiteral("door open: %1 answers after %2 ms").arg(port).arg(door.elapsed.count());
    case DoorAnswer::Refused:
        return QStringLiteral("door closed: %1 refused the connection").arg(port);
    case DoorAnswer::Silent:
        return QStringLiteral("door closed: %1 did not answer within %2 ms")
            .arg(port)
            .arg(options.verifyTimeoutMs);
    case DoorAnswer::Unreachable:
        break;
    }
    return QStringLiteral("door closed: %1 could not be reached").arg(port);
}

// Joins standard input and output to the connection through the door until both have ended.
int Relay(SocketHandle connection, quint16 port) {
    // Nothing may stand between the connection's bytes and standard output.
    std::fflush(stdout);
    const RelayResult relay = RelayConnection(STDIN_FILENO, STDOUT_FILENO, std::move(connection));
    if (relay.end == RelayEnd::ConnectionLost) {
        PrintError(QStringLiteral("connection to port %1 lost: %2")
                       .arg(QString::number(port), QString::fromLocal8Bit(std::strerror(relay.error))));
        return ConnectionLost;
    }
    return Success;
}

} // namespace

QStringList TakeKnockOptions(const QStringList& args, KnockOptions& options) {
    QStringList rest;
    QStringList seen;
    const auto once = [&seen](const QString& option) {
        if (seen.contains(option)) {
            throw Exception(QStringLiteral("%1 is given twice").arg(option));
        }
        seen << option;
    };
    const auto value = [&args](qsizetype& i, const char* name) {
        if (i + 1 >= args.size()) {
            throw Exception(QStringLiteral("%1 needs %2").arg(args.at(i), QLatin1String(name)));
        }
        return args.at(++i);
    };
    constexpr int kMaxInt = std::numeric_limits<int>::max();
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if (arg == QLatin1String("--no-auto-delay")) {
            once(arg);
            options.autoDelay = false;
        } else if (arg == QLatin1String("-4") || arg == QLatin1String("-6")) {
            once(QStringLiteral("-4 or -6"));
            options.family = arg == QLatin1String("-4") ? IpFamily::IPv4 : IpFamily::IPv6;
        } else if (arg == QLatin1String("--verify")) {
            once(arg);
            options.verifyPort = static_cast<quint16>(NumberOption(arg, value(i, "PORT"), 1, 65535));
        } else if (arg == QLatin1String("--verify-timeout")) {
            once(arg);
            options.verifyTimeoutMs = NumberOption(arg, value(i, "MS"), 1, kMaxInt);
        } else if (arg == QLatin1String("--retries")) {
            once(arg);
            options.retries = NumberOption(arg, value(i, "N"), 0, kMaxInt);
        } else if (arg == QLatin1String("--connect")) {
            once(arg);
            options.connectPort = static_cast<quint16>(NumberOption(arg, value(i, "PORT"), 1, 65535));
        } else if (arg == QLatin1String("--quiet")) {
            once(arg);
            options.quiet = true;
        } else {
            rest << arg;
        }
    }
    if (options.verifyPort && options.connectPort) {
        throw Exception(QStringLiteral("--connect waits for its own door: leave out --verify"));
    }
    if (!options.verifyPort && !options.connectPort &&
        (seen.contains(QStringLiteral("--verify-timeout")) || seen.contains(QStringLiteral("--retries")))) {
        throw Exception(
            QStringLiteral("--verify-timeout and --retries go with --verify PORT or --connect PORT"));
    }
    if (options.quiet && !options.connectPort) {
        throw Exception(QStringLiteral("--quiet goes with --connect PORT"));
    }
    return rest;
}

int RunKnockMode(const QStringList& args) {
    KnockOptions options;
    QStringList positional;
    try {
        positional = TakeKnockOptions(args, options);
    } catch (const Exception& e) {
        return UsageError(e.message());
    }
    // No host or command starts with "-": such a word is an option this mode does not know.
    for (const QString& arg : positional) {
        if (arg.startsWith(QLatin1Char('-'))) {
            return UsageError(QStringLiteral("unknown option '%1'").arg(arg));
        }
    }
    if (positional.size() > 2) {
        return UsageError(QStringLiteral("unexpected argument '%1'").arg(positional.at(2)));
    }
    if (positional.size() != 2) {
        return UsageError(QStringLiteral("expected HOST and COMMAND"));
    }
    if (positional[0].isEmpty()) {
        return UsageError(QStringLiteral("HOST is empty"));
    }
    return RunKnock(positional[0], positional[1], options);
}

int RunKnock(const QString& host, const QString& command, const KnockOptions& options) {
    if (host.isEmpty()) {
        // A profile saved without a host: no knock could reach anything.
        PrintError(QStringLiteral("no host to knock on"));
        return NotResolved;
    }
    if (!NeedsMoreParams(command) && !HasKnownStrategy(command)) {
        // The run would send nothing; a script must not go on as if it had knocked.
        PrintError(
            QStringLiteral("'%1' does not start with a strategy this client acts on (%2): nothing was sent")
                .arg(command, KnownStrategies()));
        return NeedMoreParams;
    }
    // With --connect, standard output carries the connection alone: the log goes to standard error.
    std::FILE* const log = !options.connectPort ? stdout : options.quiet ? nullptr : stderr;
    const auto logLine = [log](const QString& line) {
        if (log)
            PrintLine(log, line);
    };
    const std::optional<quint16> doorPort = DoorPort(options);
    RememberingResolver resolver;
    for (int run = 0;; ++run) {
        if (run > 0) {
            logLine(QStringLiteral("retry %1 of %2").arg(run).arg(options.retries));
        }
        // Runs follow each other and never overlap, so a daemon sees each sequence whole.
        ConsoleKnockEnvironment env(host, options.autoDelay, resolver, options.family, log);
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
            // "Host not found" is on standard error already; any other lookup failure is not.
            if (!env.showedHostNotFound()) {
                PrintError(QStringLiteral("cannot knock on '%1': %2").arg(host, LookupFailureText(*failure)));
            }
            return NotResolved;
        }
        if (!doorPort) {
            return Success;
        }
        // The door is waited for on the address that was knocked, never on one of a second lookup.
        DoorResult door = WaitForDoor(*resolver.last(), *doorPort, options.verifyTimeoutMs);
        if (door.answer == DoorAnswer::Answered) {
            logLine(DoorLine(door, options));
            if (!options.connectPort) {
                ::shutdown(door.connection.fd(), SHUT_WR); // an orderly close
                return Success;
            }
            return Relay(std::move(door.connection), *options.connectPort);
        }
        // A closed door is news even with --quiet: the program on the other side sees only an end.
        if (options.connectPort) {
            PrintLine(stderr, DoorLine(door, options));
        } else {
            logLine(DoorLine(door, options));
        }
        if (run >= options.retries) {
            return DoorClosed;
        }
    }
}

} // namespace tarrowin::cli
