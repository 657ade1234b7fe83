#pragma once

#include "cli/CliMode.h"
#include "common/SocketAddress.h"
#include "knock/NetworkKnock.h"

#include <memory>
#include <optional>

namespace tarrowin::cli {

inline constexpr const char* KnockUsage = "[--no-auto-delay] HOST COMMAND";
// The same with every option of a knock run.
inline constexpr const char* KnockOptionsUsage = "[--no-auto-delay] [-4|-6] HOST COMMAND [VERIFY|CONNECT]";

// The options of a knock run, as given to the knock mode and to --profile.
struct KnockOptions {
    bool autoDelay = true;
    IpFamily family = IpFamily::Any;
    std::optional<std::uint16_t> verifyPort;  // --verify PORT: check that the door opened
    std::optional<std::uint16_t> connectPort; // --connect PORT: wait for the door, then relay through it
    bool quiet = false;                       // --quiet: no log (with --connect; the default there)
    bool verbose = false;                     // --verbose: the log on standard error (with --connect)
    bool fdpass = false;                      // --fdpass: hand the connection to ssh instead of relaying
    std::optional<SocketAddress> listen;      // --listen [ADDR:]LPORT: a forwarder that opens the door
    std::u16string listenText;                // ... as given
    int verifyTimeoutMs = 3000;
    int retries = 0;
};

inline constexpr const char* VerifyUsage = "VERIFY is --verify PORT [--verify-timeout MS] [--retries N]";
inline constexpr const char* ConnectUsage =
    "CONNECT is --connect PORT [--verify-timeout MS] [--retries N] [--verbose] "
    "[--fdpass | --listen [ADDR:]LPORT]";

// Takes the knock options out of args into options and returns the other arguments in their
// order. A bad, repeated or misplaced option throws Exception with the problem.
Arguments TakeKnockOptions(const Arguments& args, KnockOptions& options);

// The default mode: runs one knock command against a host, the log on standard output and the
// message-box texts on standard error.
int RunKnockMode(const Arguments& args);

// The sequences of a one-time door (a "PKO" command) as a knock takes them, in the profile file.
class OneTimeSource {
public:
    virtual ~OneTimeSource() = default;
    // Waits for the door's turn (OneTimeTurnLock) and holds it until the object goes.
    virtual std::shared_ptr<void> turn() = 0;
    // The next sequence's tokens, recorded as taken (or, usedAtOnce, as used) before it is sent.
    // Throws Failure (NoSequencesLeft when none is left).
    virtual std::u16string take(bool usedAtOnce) = 0;
    // Records what the door wait told of the sequence taken.
    virtual void settle(const std::u16string& sequence, bool opened) = 0;
};

// Runs one knock command against a host as the knock mode does, with the door check and retries
// when asked for, and with --connect the relay of standard input and output through the door;
// returns its ExitCode. A one-time command knocks the sequence it takes from oneTime: the retries
// send that one again, and the door wait settles it.
int RunKnock(std::u16string_view host, std::u16string_view command, const KnockOptions& options,
             OneTimeSource* oneTime = nullptr);

} // namespace tarrowin::cli
