#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarrowin {

struct SpaCommand;

// What a single knock needs of its surroundings: the host text, the log and the plain message box.
class KnockContext {
public:
    virtual ~KnockContext() = default;
    // The text of the host box, read at the start of every knock.
    virtual std::u16string hostText() = 0;
    // Appends one entry to the log pane (an entry may hold a line break).
    virtual void appendLog(const std::u16string& line) = 0;
    // The plain message box; returns once the user has closed it.
    virtual void showMessage(const std::u16string& text) = 0;
};

// What a knock run needs: the above plus the auto-delay switch, the two knocks and a sleep.
class KnockEnvironment : public KnockContext {
public:
    // Read at each knock.
    virtual bool autoDelay() = 0;
    // Whether the last knock of a "PK" command gets its automatic pause too. A run whose caller
    // goes on at once (waiting for the door) says no: the pause would only delay that wait.
    virtual bool autoDelayAfterLastKnock() { return true; }
    virtual void knockTcp(std::int32_t port) = 0;
    virtual void knockUdp(std::int32_t port) = 0;
    // Sends the one packet of an "SP" command to the host; takes its keys and wipes them. An
    // environment that reaches no network sends nothing.
    virtual void sendSpa(SpaCommand& command);
    // Sleeps the run for ms milliseconds. An environment that can stop a run throws
    // KnockCancelled from here (and may from the other calls); the run then ends at once.
    virtual void sleepMs(std::int32_t ms) = 0;
};

// Thrown by an environment to stop a run early (the window closing, the user cancelling).
struct KnockCancelled {};

// Shown instead of a run when the command is shorter than three characters.
inline constexpr std::u16string_view NeedMoreParamsMessage = u"Need more params";

// Whether a command is too short to run: it gets NeedMoreParamsMessage and nothing else.
inline bool NeedsMoreParams(std::u16string_view command) {
    return command.size() < 3;
}

// The strategy prefixes a run acts on: the first two characters of a command. A command long enough
// to run that starts with any other prefix does nothing.
inline constexpr std::u16string_view StrategyPrefixes[] = {u"PK", u"SP"};

inline bool HasKnownStrategy(std::u16string_view command) {
    for (const std::u16string_view prefix : StrategyPrefixes) {
        if (command.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

// The last log line of a run that a front end stopped before its end.
inline constexpr std::u16string_view StoppedLogLine = u">>Stopped";

// Checks a command as a run reads it before it sends anything, for a profile about to be saved: the
// fields of an "SP" command, the sequences of a one-time command (OneTimeCommandError). Throws SpaFieldError naming the first bad field; any other command
// passes (a "PK" command's numbers are read as the run reaches them).
void CheckKnockCommand(std::u16string_view command);

// Runs one knock command from start to end: length check, prefix, header line, then for "PK"
// the tokens left to right, for "SP" the one packet. Throws EConvertError for a bad number, after
// that step's log line was appended, and SpaFieldError (an EConvertError) for a bad "SP" field.
// A one-time command ("PKO") is refused with OneTimeCommandError: its caller takes one of its
// sequences (TakeOneTimeSequence) and runs that.
void RunKnockCommand(std::u16string_view command, KnockEnvironment& env);

} // namespace tarrowin
