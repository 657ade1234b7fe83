#include "cli/ProfileCommands.h"

#include "cli/CliMode.h"
#include "cli/CommandFailure.h"
#include "cli/ExitCodes.h"
#include "cli/KnockMode.h"
#include "cli/PasswordReader.h"
#include "cli/SpaKeygenMode.h"
#include "agent/AgentPlace.h"
#include "agent/AgentSocket.h"
#include "common/Exception.h"
#include "common/FileDescriptor.h"
#include "common/Path.h"
#include "common/SecureWipe.h"
#include "common/Text.h"
#include "common/Utf16Le.h"
#include "knock/KnockSequencer.h"
#include "knock/OneTimeSequences.h"
#include "profiles/FwknoprcImport.h"
#include "profiles/KnockdImport.h"
#include "profiles/ProfileFile.h"
#include "profiles/ProfileFileLock.h"
#include "profiles/ProfileList.h"
#include "profiles/ProfileLocation.h"
#include "profiles/ProfileStore.h"
#include "spa/SpaCommand.h"
#include "spa/SpaKeys.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarrowin::cli {

namespace {

constexpr std::size_t kMaxNameLength = 255;

using Text = std::u16string;

struct Request {
    Arguments values; // what follows the leading option: NAME, or NAME HOST COMMAND
    Text file;
    KnockOptions knock;
    PasswordSource password;
};

// The value of --password-fd: a descriptor number.
PasswordSource PasswordDescriptor(const Text& text) {
    const std::optional<int> fd = ParseInt(text);
    if (!fd || *fd < 0 || text.starts_with(u'+'))
        throw Failure{Usage, u"--password-fd needs a descriptor number"};
    return {PasswordSource::Descriptor, *fd};
}

// Takes `valueNames` values after the leading option, then the option --file PATH and, where
// allowed, the options of a knock run.
Request ParseRequest(const Arguments& given, const Arguments& valueNames, bool allowKnockOptions = false) {
    if (given.size() < valueNames.size())
        throw BadUsage(u"expected " + Join(valueNames, u" "));
    Request request;
    request.values.assign(given.begin(), given.begin() + static_cast<std::ptrdiff_t>(valueNames.size()));
    Arguments args = request.values;
    try {
        const Arguments rest(given.begin() + static_cast<std::ptrdiff_t>(valueNames.size()), given.end());
        const Arguments more = allowKnockOptions ? TakeKnockOptions(rest, request.knock) : rest;
        args.insert(args.end(), more.begin(), more.end());
    } catch (const Exception& e) {
        throw BadUsage(e.message());
    }
    bool haveFile = false;
    bool havePasswordFd = false;
    for (std::size_t i = valueNames.size(); i < args.size(); ++i) {
        const Text& arg = args.at(i);
        if (arg == u"--file" && !haveFile) {
            if (i + 1 >= args.size())
                throw BadUsage(u"--file needs PATH");
            haveFile = true;
            request.file = args.at(++i);
        } else if (arg == u"--password-fd" && !havePasswordFd) {
            if (i + 1 >= args.size())
                throw BadUsage(u"--password-fd needs N");
            havePasswordFd = true;
            request.password = PasswordDescriptor(args.at(++i));
        } else {
            throw BadUsage(u"unexpected argument '" + arg + u"'");
        }
    }
    if (!haveFile)
        request.file = DefaultProfilePath();
    // Standard input and output carry the connection: the password comes from the terminal.
    if (request.knock.connectPort && !havePasswordFd)
        request.password = {PasswordSource::Terminal};
    return request;
}

// Unicode's control characters (Cc): C0, DEL and C1.
bool IsControl(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The text with its control characters written as \xHH, so that it can be shown on a terminal
// without the terminal acting on them.
Text Printable(std::u16string_view text) {
    Text shown;
    for (const char16_t c : text) {
        if (!IsControl(c))
            shown += c;
        else
            shown += u"\\x" + Digits(c, 16, 2);
    }
    return shown;
}

// An entry line holds no line break and no U+0000; a name has 1 to 255 characters. Name and host
// hold no ";" either: the entry could be neither found nor removed by its name, and its host
// would be read from the wrong field. No part holds another control character: --list would send
// it to the terminal, which would act on it (an escape sequence clears the screen or worse).
void CheckNewEntry(std::u16string_view name, std::u16string_view host, std::u16string_view command) {
    if (name.empty() || name.size() > kMaxNameLength)
        throw BadUsage(u"a profile name has 1 to " + Number(kMaxNameLength) + u" characters");
    for (const std::u16string_view part : {name, host, command})
        if (HoldsLineBreak(part))
            throw BadUsage(u"a profile name, host or command cannot hold a line break");
    for (const std::u16string_view part : {name, host, command})
        if (const auto c = std::find_if(part.begin(), part.end(), IsControl); c != part.end())
            throw BadUsage(u"a profile name, host or command cannot hold a control character (it holds " +
                           Printable(std::u16string_view(&*c, 1)) + u")");
    for (const std::u16string_view part : {name, host})
        if (part.find(u';') != part.npos)
            throw BadUsage(u"a profile name or host cannot hold ';', which separates them");
}

// The password read, or the failure its status stands for.
SecretText CheckedPassword(PasswordResult result, PasswordSource source) {
    if (result.status == PasswordStatus::NoTerminal)
        throw Failure{PasswordMismatch,
                      u"No terminal to read the password from; give it with --password-fd N."};
    if (result.status == PasswordStatus::Unreadable)
        throw Failure{PasswordMismatch,
                      u"Cannot read the password from descriptor " +
                          Number(source.kind == PasswordSource::Descriptor ? source.fd : 0) + u": " +
                          Utf16(std::strerror(result.error)) + u"."};
    if (result.status == PasswordStatus::NotText)
        throw Failure{PasswordMismatch, u"The password is not valid text in the locale's encoding."};
    if (result.status == PasswordStatus::TooLong)
        throw Failure{PasswordMismatch,
                      u"The password is longer than " + Number(kMaxPasswordBytes) + u" bytes."};
    if (result.status != PasswordStatus::Read)
        throw Failure{PasswordMismatch, u"No password given."};
    return std::move(result.password);
}

SecretText AskPassword(std::u16string_view prompt, PasswordSource source) {
    return CheckedPassword(ReadPassword(prompt, source), source);
}

// The password of a file about to be made; the prompts say so, as the file does not exist yet.
// A descriptor gives it once: a confirmation guards against typing errors.
SecretText AskNewPassword(const Text& path, PasswordSource source) {
    SecretText password = AskPassword(u"Password for the new file " + path + u":", source);
    if (source.kind == PasswordSource::Descriptor)
        return password;
    const SecretText confirmation = AskPassword(u"Confirm the password for " + path + u":", source);
    if (!(password == confirmation))
        throw Failure{PasswordMismatch, u"Password and password confirmation did not match."};
    return password;
}

// A knock daemon's configuration: a regular file (a FIFO or device would block or never end) of
// a size that a configuration can have.
// Why a file could not be opened: the commonest reasons in fixed words, the others as the C
// library says them.
Text FileErrorText(int error) {
    switch (error) {
    case ENOENT:
        return u"No such file or directory";
    case EACCES:
        return u"Permission denied";
    case EMFILE:
        return u"Too many open files";
    case ENOSPC:
        return u"No space left on device";
    default:
        return Utf16(std::strerror(error));
    }
}

Text ReadConfiguration(const Text& path) {
    constexpr off_t kMaxConfigurationSize = 1 << 20;
    const std::string name = NativePath(path);
    struct stat st {};
    if (::stat(name.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_size > kMaxConfigurationSize))
        throw Failure{FileUnusable, u"Cannot read \"" + path + u"\": not a regular file of at most 1 MiB."};
    const FileDescriptor config(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
    if (!config.isOpen())
        throw Failure{FileUnusable, u"Cannot read \"" + path + u"\": " + FileErrorText(errno) + u"."};
    std::string bytes;
    char buffer[65536];
    while (bytes.size() < kMaxConfigurationSize) {
        const ssize_t n =
            ::read(config.fd(), buffer,
                   std::min(sizeof buffer, static_cast<std::size_t>(kMaxConfigurationSize) - bytes.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    // A NUL would end the text there, and every door after it would be lost without a word.
    if (const std::size_t nul = bytes.find('\0'); nul != bytes.npos)
        throw Failure{FileUnusable, u"Cannot read \"" + path +
                                        u"\": it is not a text file (a NUL byte at offset " +
                                        Number(static_cast<std::int64_t>(nul)) + u")."};
    return Utf16(bytes);
}

// Reads the file at path; true when it holds entries.
bool Load(ProfileStore& store, const Text& path) {
    return OnFile([&] { return store.load(path); });
}

// Asks for the password of a loaded file with entries and unlocks it. Typed at a terminal, a
// wrong password may be typed again, three tries in all; a descriptor or a pipe gives one.
void UnlockLoaded(ProfileStore& store, const Text& path, PasswordSource source) {
    constexpr int kTries = 3;
    const Text prompt = u"Password for " + path + u":";
    for (int attempt = 1;; ++attempt) {
        // Said where the prompt is, on the terminal, even with standard error sent elsewhere.
        PasswordResult result =
            ReadPassword(attempt == 1 ? prompt : u"Incorrect password, try again.\n" + prompt, source);
        const bool typed = result.typed && source.kind != PasswordSource::Descriptor;
        if (store.unlock(CheckedPassword(std::move(result), source).view()))
            return;
        if (!typed || attempt == kTries)
            throw Failure{WrongPassword, u"Incorrect password."};
    }
}

std::size_t IndexOfProfile(const TextList& lines, const Text& name) {
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (ProfileEntryName(lines.at(i)) == name)
            return i;
    throw Failure{UnknownProfile, u"No profile named \"" + name + u"\"."};
}

Failure NoEntries(const Text& path) {
    return {FileUnusable, u"No profile file with entries at \"" + path + u"\"."};
}

// Binds a store to the file: unlocked with its password, or, for a write to a file that holds
// no entries yet, new under a password.
using Binder = std::function<void(ProfileStore& store, bool forWriting)>;

// The operations on the profile file, the same whether run here or by the agent.
TextList ListEntries(const Binder& bind) {
    ProfileStore store;
    bind(store, false);
    return store.lines();
}

Text FindEntry(const Binder& bind, const Text& name) {
    ProfileStore store;
    bind(store, false);
    return store.lines().at(IndexOfProfile(store.lines(), name));
}

// Appends an entry; returns how many the file holds under its name afterwards. A change made to
// the file while the password was asked is kept, since the store reads it again under the lock.
std::size_t AppendEntry(const Binder& bind, const Text& name, const Text& line) {
    ProfileStore store;
    bind(store, true);
    OnFile([&] { store.append(line); });
    return static_cast<std::size_t>(std::count_if(store.lines().begin(), store.lines().end(),
                                                  [&name](const Text& l) { return ProfileEntryName(l) == name; }));
}

// Appends the lines the file does not hold yet, in one merge with what it holds when written;
// tells for each line whether it was new. A one-time door's line replaces the first one-time
// entry of its name and host instead: its sequences are those its server's file has left now.
std::vector<bool> AppendNewEntries(const Binder& bind, const TextList& lines) {
    ProfileStore store;
    bind(store, true);
    std::vector<ProfileChange> changes;
    changes.reserve(lines.size());
    std::vector<std::size_t> lastChange; // of each line
    for (const Text& line : lines) {
        if (IsOneTimeCommand(ProfileEntryCommand(line))) {
            changes.push_back(ProfileChange::EditNamed(
                Text(ProfileEntryName(line)), [&line](const Text& old) -> std::optional<Text> {
                    if (ProfileEntryHost(old) != ProfileEntryHost(line) ||
                        !IsOneTimeCommand(ProfileEntryCommand(old)))
                        return std::nullopt;
                    return MakeProfileEntry(ProfileEntryName(line), ProfileEntryHost(line),
                                            MergeOneTimeImport(ProfileEntryCommand(old), ProfileEntryCommand(line)));
                }));
        }
        changes.push_back(ProfileChange::AppendNew(line));
        lastChange.push_back(changes.size() - 1);
    }
    const std::vector<bool> applied = OnFile([&] { return store.commit(changes); });
    std::vector<bool> added;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t last = lastChange[i];
        added.push_back(applied[last] || (changes[last - (last > 0 ? 1 : 0)].kind == ProfileChange::Kind::Edit &&
                                          applied[last - 1]));
    }
    return added;
}

void RemoveEntry(const Binder& bind, const Text& name) {
    ProfileStore store;
    bind(store, false);
    const Text line = store.lines().at(IndexOfProfile(store.lines(), name));
    OnFile([&] { store.remove(line); });
}

// Takes the next sequence of the one-time door of that name, recorded in the file under its lock
// before it is returned: as taken, or usedAtOnce as used (OneTimeSequences.h).
Text TakeSequence(const Binder& bind, const Text& name, bool usedAtOnce) {
    ProfileStore store;
    bind(store, false);
    bool found = false;
    bool oneTime = true;
    std::optional<Text> sequence;
    try {
        OnFile([&] {
            store.commit({ProfileChange::EditNamed(name, [&](const Text& line) -> std::optional<Text> {
                found = true;
                const std::u16string_view command = ProfileEntryCommand(line);
                oneTime = IsOneTimeCommand(command);
                if (!oneTime)
                    return std::nullopt;
                OneTimeTake take = TakeOneTimeSequence(command, usedAtOnce);
                sequence = std::move(take.sequence);
                return MakeProfileEntry(ProfileEntryName(line), ProfileEntryHost(line), take.command);
            })});
        });
    } catch (const EConvertError& e) {
        throw Failure{ConversionError, e.message()};
    }
    if (!found)
        throw Failure{UnknownProfile, u"No profile named \"" + name + u"\"."};
    if (!oneTime)
        throw Failure{ConversionError, u"The profile \"" + name + u"\" no longer holds one-time sequences."};
    if (!sequence)
        throw Failure{NoSequencesLeft, u"The profile \"" + name +
                                           u"\" has no one-time sequences left: nothing was sent. Import the "
                                           u"door's sequence file again once the server has new ones."};
    return *sequence;
}

// Records what the door wait told of a sequence taken from the door of that name.
void SettleSequence(const Binder& bind, const Text& name, const Text& sequence, bool opened) {
    ProfileStore store;
    bind(store, false);
    try {
        OnFile([&] {
            store.commit({ProfileChange::EditNamed(name, [&](const Text& line) -> std::optional<Text> {
                const std::u16string_view command = ProfileEntryCommand(line);
                if (!IsOneTimeCommand(command))
                    return std::nullopt;
                return MakeProfileEntry(ProfileEntryName(line), ProfileEntryHost(line),
                                        SettleOneTimeSequence(command, sequence, opened));
            })});
        });
    } catch (const EConvertError& e) {
        throw Failure{ConversionError, e.message()};
    }
}

// The password asked for at each bind, as the mode's source gives it.
Binder AskingBinder(const Text& path, PasswordSource source) {
    return [path, source](ProfileStore& store, bool forWriting) {
        if (Load(store, path))
            UnlockLoaded(store, path, source);
        else if (forWriting)
            store.bindNew(AskNewPassword(path, source).view());
        else
            throw NoEntries(path);
    };
}

// A password held since it was given: the agent's, or one a knock keeps for its turn.
Binder HeldBinder(const Text& path, const SecretText& password, bool byAgent) {
    return [&path, &password, byAgent](ProfileStore& store, bool forWriting) {
        if (Load(store, path)) {
            if (!store.unlock(password.view()))
                throw Failure{WrongPassword, byAgent ? u"The agent's password no longer unlocks \"" + path +
                                                           u"\"; unlock it again with --unlock."
                                                     : u"The password no longer unlocks \"" + path +
                                                           u"\": it was changed meanwhile."};
        } else if (forWriting) {
            store.bindNew(password.view());
        } else {
            throw NoEntries(path);
        }
    };
}

// Texts in the agent's messages: their UTF-16 code units as they are, so that no text changes
// on the way.
std::string Field(std::u16string_view text) {
    std::string bytes(2 * text.size(), '\0');
    WriteUtf16Le(text, reinterpret_cast<std::uint8_t*>(bytes.data()));
    return bytes;
}

Text FromField(const std::string& bytes) {
    Text text(bytes.size() / 2, u'\0');
    std::memcpy(text.data(), bytes.data(), 2 * text.size());
    Utf16LeToNative(text.data(), text.size());
    return text;
}

TextList FromFields(const AgentMessage& message, std::size_t first) {
    TextList texts;
    for (std::size_t i = first; i < message.fields.size(); ++i)
        texts.push_back(FromField(message.fields[i]));
    return texts;
}

// The profile file as a mode reaches it: through the agent that holds its password, when one
// runs for it, else unlocked here with a password asked for. A descriptor given for the password
// is what the user asked for: then no agent is asked.
// How long a mode waits for the agent's answer.
constexpr int kAgentWaitSeconds = 60;

class ProfileAccess {
public:
    ProfileAccess(Text path, PasswordSource source) : path_(std::move(path)), source_(source) {
        if (source.kind == PasswordSource::Descriptor)
            return;
        try {
            agentPath_ = AgentProfilePath(path_);
            agent_ = ConnectToAgent(AgentSocketPath(agentPath_, false));
        } catch (const Exception&) {
            // No runtime folder: no agent.
        }
    }

    // Each asks the agent when one runs, and does the work here when there is none or it went away
    // before it took the request (it ended meanwhile): then the password is asked for.
    TextList list() {
        if (std::optional<AgentMessage> reply = ask({"list"}))
            return FromFields(*reply, 0);
        return ListEntries(AskingBinder(path_, source_));
    }
    Text find(const Text& name) {
        if (std::optional<AgentMessage> reply = ask({"find", Field(name)}))
            return FromField(field(*reply, 0));
        return FindEntry(AskingBinder(path_, source_), name);
    }
    std::size_t append(const Text& name, const Text& line) {
        if (std::optional<AgentMessage> reply = ask({"add", Field(name), Field(line)})) {
            const std::optional<int> count = ParseInt(Latin1(field(*reply, 0)));
            if (!count || *count < 0)
                throw wrongAnswer();
            return static_cast<std::size_t>(*count);
        }
        return AppendEntry(AskingBinder(path_, source_), name, line);
    }
    std::vector<bool> appendNew(const TextList& lines) {
        AgentMessage request{"add-new"};
        for (const Text& line : lines)
            request.fields.push_back(Field(line));
        if (std::optional<AgentMessage> reply = ask(std::move(request))) {
            std::vector<bool> added;
            for (const std::string& f : reply->fields)
                added.push_back(f == "1");
            if (added.size() != lines.size())
                throw wrongAnswer();
            return added;
        }
        return AppendNewEntries(AskingBinder(path_, source_), lines);
    }
    void remove(const Text& name) {
        if (!ask({"remove", Field(name)}))
            RemoveEntry(AskingBinder(path_, source_), name);
    }
    Text takeSequence(const Text& name, bool usedAtOnce) {
        if (std::optional<AgentMessage> reply = ask({"take-sequence", Field(name), usedAtOnce ? "1" : "0"}))
            return FromField(field(*reply, 0));
        return TakeSequence(keepingBinder(), name, usedAtOnce);
    }
    void settleSequence(const Text& name, const Text& sequence, bool opened) {
        if (!ask({"settle-sequence", Field(name), Field(sequence), opened ? "1" : "0"}))
            SettleSequence(keepingBinder(), name, sequence, opened);
    }
    // For a knock on a one-time door, whose sequence is taken and settled after the entry was
    // found: the password then stays until this object goes, so that it is asked once.
    Text findKeeping(const Text& name) {
        if (agent_)
            return find(name);
        return FindEntry(keepingBinder(), name);
    }

private:
    Binder keepingBinder() {
        return [this](ProfileStore& store, bool forWriting) {
            if (kept_)
                return HeldBinder(path_, *kept_, false)(store, forWriting);
            AskingBinder(path_, source_)(store, forWriting);
            kept_ = store.password().clone();
        };
    }

    Failure wrongAnswer() const {
        return Failure{AgentFailed, u"The agent of \"" + agentPath_ + u"\" gave a wrong answer."};
    }

    const std::string& field(const AgentMessage& reply, std::size_t i) const {
        if (i >= reply.fields.size())
            throw wrongAnswer();
        return reply.fields[i];
    }

    // The payload of the agent's answer, whose failure is this mode's; nothing when no agent runs,
    // or it ended before it took the request.
    std::optional<AgentMessage> ask(AgentMessage request) {
        if (!agent_)
            return std::nullopt;
        // The agent answers one request per connection: a further one connects again.
        if (!agent_->isOpen()) {
            std::optional<SocketHandle> again;
            try {
                again = ConnectToAgent(AgentSocketPath(agentPath_, false));
            } catch (const Exception&) {
            }
            if (!again) {
                agent_.reset();
                return std::nullopt;
            }
            *agent_ = std::move(*again);
        }
        const SocketHandle connection = std::exchange(*agent_, SocketHandle());
        // The agent may wait for another writer's lock on the file, as a write here would.
        LimitSocketWaits(connection.fd(), kAgentWaitSeconds * 1000);
        std::optional<AgentMessage> reply;
        try {
            SendAgentMessage(connection.fd(), request);
            reply = ReceiveAgentMessage(connection.fd());
        } catch (const AgentChannelError& e) {
            if (e.code() == EAGAIN)
                throw Failure{AgentFailed, u"The agent of \"" + agentPath_ + u"\" did not answer within " +
                                               Number(kAgentWaitSeconds) + u" seconds."};
            // Closed unread: the agent was ending as this connected.
            if (e.code() != ECONNRESET && e.code() != EPIPE)
                throw Failure{AgentFailed, u"The agent of \"" + agentPath_ + u"\" did not answer: " + e.message()};
        }
        if (!reply) {
            agent_.reset();
            return std::nullopt;
        }
        if (reply->fields.size() < 2)
            throw wrongAnswer();
        const std::optional<int> code = ParseInt(Latin1(reply->fields[0]));
        if (!code || *code != Success)
            throw Failure{code.value_or(AgentFailed), FromField(reply->fields[1])};
        reply->fields.erase(reply->fields.begin(), reply->fields.begin() + 2);
        return reply;
    }

    Text path_;
    PasswordSource source_;
    Text agentPath_;
    std::optional<SocketHandle> agent_;
    std::optional<SecretText> kept_;
};

// The command of --add NAME HOST -: one line of standard input, read from the descriptor itself
// (no stdio buffer keeps it), its line break left out.
SecretText ReadCommandFromStandardInput() {
    // Typed at a terminal: asked for, and not shown, as it may hold keys.
    if (::isatty(STDIN_FILENO)) {
        PasswordResult typed = ReadPassword(u"Command (not shown):");
        if (typed.status == PasswordStatus::TooLong)
            throw BadUsage(u"the command is longer than " + Number(kMaxPasswordBytes) + u" bytes");
        if (typed.status == PasswordStatus::NotText)
            throw BadUsage(u"the command is not valid text in the locale's encoding");
        return typed.status == PasswordStatus::Read ? std::move(typed.password) : SecretText();
    }
    constexpr std::size_t kMaxCommandBytes = 64 * 1024;
    std::string bytes;
    // All the room at once: a buffer that grew would leave copies of the keys behind.
    bytes.reserve(kMaxCommandBytes);
    char c = 0;
    bool ended = false;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            WipeBuffer(bytes);
            throw Failure{Usage, u"cannot read the command from standard input: " + Utf16(std::strerror(errno))};
        }
        if (n == 0)
            break;
        if (ended) {
            WipeBuffer(bytes);
            throw BadUsage(u"standard input holds more than one line: give the command alone");
        }
        if (c == '\n') {
            ended = true;
            // A terminal's line ends the command; a pipe must end after it.
            if (::isatty(STDIN_FILENO))
                break;
            continue;
        }
        if (bytes.size() == kMaxCommandBytes) {
            WipeBuffer(bytes);
            throw BadUsage(u"the command on standard input is longer than 64 KiB");
        }
        bytes.push_back(c);
    }
    if (!bytes.empty() && bytes.back() == '\r')
        bytes.pop_back();
    SecretText command(std::string_view{bytes});
    WipeBuffer(bytes);
    return command;
}

// The Base64 texts of the keys --spa-keygen --add made, wiped when they go.
struct SpaKeyTexts {
    std::string key;
    std::string hmacKey;
    SpaKeyTexts() = default;
    SpaKeyTexts(const SpaKeyTexts&) = delete;
    SpaKeyTexts& operator=(const SpaKeyTexts&) = delete;
    ~SpaKeyTexts() {
        WipeBuffer(key);
        WipeBuffer(hmacKey);
    }
};

// The SP command with new keys in K: and H:; one that has keys already is refused.
SecretText WithNewKeys(std::u16string_view command, SpaKeyTexts& keys) {
    if (!command.starts_with(u"SP"))
        throw BadUsage(u"--spa-keygen --add needs an SP command, such as 'SP A:tcp/22'");
    for (const Text& field : Split(Text(command), u' '))
        if (field.starts_with(u"K:") || field.starts_with(u"H:"))
            throw BadUsage(u"--spa-keygen makes the keys: leave K: and H: out of the command");
    SpaKeyPair pair;
    try {
        pair = GenerateSpaKeys();
    } catch (const Exception& e) {
        throw Failure{WriteFailed, e.message()};
    }
    keys.key = KeyBase64(pair.rijndaelKey);
    keys.hmacKey = KeyBase64(pair.hmacKey);
    // Built in one buffer of its final size, so that no copy of a key is left behind.
    SecretText result = SecretText::WithCapacity(command.size() + 6 + keys.key.size() + keys.hmacKey.size());
    std::size_t at = 0;
    const auto put = [&result, &at](std::string_view ascii) {
        for (const char c : ascii)
            result.data()[at++] = static_cast<char16_t>(static_cast<unsigned char>(c));
    };
    for (const char16_t c : command)
        result.data()[at++] = c;
    put(" K:");
    put(keys.key);
    put(" H:");
    put(keys.hmacKey);
    result.resize(at);
    return result;
}

// The turn at the one-time doors of the file at path, held while the result lives. A knock holds
// it until its door wait ends; one stopped or stuck must not hold a ProxyCommand forever.
std::shared_ptr<void> TakeOneTimeTurn(const Text& path) {
    constexpr auto kLongestWait = std::chrono::minutes(2);
    const auto start = std::chrono::steady_clock::now();
    bool told = false;
    return OnFile([&] {
        return std::make_shared<OneTimeTurnLock>(path, [&](int ms) {
            if (std::chrono::steady_clock::now() - start > kLongestWait)
                throw Failure{FileBusy, u"Another knock on a one-time door of \"" + path +
                                            u"\" has held its turn for 2 minutes: nothing was sent."};
            if (!std::exchange(told, true))
                PrintError(u"waiting for another knock on a one-time door of \"" + path + u"\" to end");
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        });
    });
}

// A one-time door's sequences in the profile file, for a knock of its profile.
class ProfileSequences : public OneTimeSource {
public:
    ProfileSequences(ProfileAccess& access, Text path, Text name)
        : access_(access), path_(std::move(path)), name_(std::move(name)) {}

    std::shared_ptr<void> turn() override { return TakeOneTimeTurn(path_); }
    std::u16string take(bool usedAtOnce) override { return access_.takeSequence(name_, usedAtOnce); }
    void settle(const std::u16string& sequence, bool opened) override {
        access_.settleSequence(name_, sequence, opened);
    }

private:
    ProfileAccess& access_;
    Text path_;
    Text name_;
};

// The options of an import: CONF --host HOST --file F --password-fd N --dry-run, and for a knock
// daemon's --sequences FILE, each at most once.
struct ImportRequest {
    Text host;
    Text file;
    PasswordSource password;
    bool haveHost = false;
    bool haveFile = false;
    bool dryRun = false;
    std::optional<Text> sequences;
};

ImportRequest ParseImportRequest(const Arguments& args, bool allowSequences = false) {
    ImportRequest request;
    bool havePasswordFd = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const Text& arg = args.at(i);
        if (arg == u"--password-fd" && !havePasswordFd) {
            if (i + 1 >= args.size())
                throw BadUsage(u"--password-fd needs N");
            havePasswordFd = true;
            request.password = PasswordDescriptor(args.at(++i));
        } else if ((arg == u"--host" && !request.haveHost) || (arg == u"--file" && !request.haveFile)) {
            if (i + 1 >= args.size())
                throw BadUsage(arg + u" needs a value");
            const bool isHost = arg == u"--host";
            (isHost ? request.haveHost : request.haveFile) = true;
            (isHost ? request.host : request.file) = args.at(++i);
        } else if (arg == u"--dry-run" && !request.dryRun) {
            request.dryRun = true;
        } else if (arg == u"--sequences" && allowSequences && !request.sequences) {
            if (i + 1 >= args.size())
                throw BadUsage(u"--sequences needs FILE");
            request.sequences = args.at(++i);
        } else {
            throw BadUsage(u"unexpected argument '" + arg + u"'");
        }
    }
    return request;
}

} // namespace

int RunListMode(const Arguments& args) {
    return Guarded([&] {
        const Request request = ParseRequest(args, {});
        TextList lines = ProfileAccess(request.file, request.password).list();
        PrintLines(stdout, lines);
        WipeTexts(lines);
        return int(Success);
    });
}

int RunProfileMode(const Arguments& args) {
    return Guarded([&] {
        const Request request = ParseRequest(args, {u"NAME"}, true);
        // Only the picked profile's host and command outlive the pick: the password and the list,
        // every other profile's keys with it, are wiped before the first knock, not when a
        // connection that may last for hours ends. The command may hold keys of its own.
        Text host;
        SecretText command;
        std::optional<ProfileAccess> access(std::in_place, request.file, request.password);
        {
            Text line = access->findKeeping(request.values.at(0));
            host = ProfileEntryHost(line);
            command = SecretText(ProfileEntryCommand(line));
            WipeText(line);
        }
        if (IsOneTimeCommand(command.view())) {
            // Its sequences are taken and settled in the file as it knocks: the access (and
            // without an agent, the password) stays until the knock ends.
            try {
                ParseOneTimeCommand(command.view());
            } catch (const EConvertError& e) {
                throw Failure{ConversionError, e.message()};
            }
            ProfileSequences sequences(*access, request.file, request.values.at(0));
            return RunKnock(host, command.view(), request.knock, &sequences);
        }
        access.reset();
        // What the unlock left in registers and on the stack, outside the owners, goes too.
        ScrubStackAndRegisters();
        return RunKnock(host, command.view(), request.knock);
    });
}

int RunAddMode(const Arguments& given) {
    return Guarded([&] {
        // --spa-keygen among the options: the keys of the SP command are made here.
        Arguments args = given;
        const auto keygenOptions = std::remove(args.begin() + std::min<std::ptrdiff_t>(3, std::ssize(args)), args.end(),
                                               Text(u"--spa-keygen"));
        const auto keygenCount = args.end() - keygenOptions;
        args.erase(keygenOptions, args.end());
        if (keygenCount > 1)
            throw BadUsage(u"--spa-keygen is given twice");
        Request request = ParseRequest(args, {u"NAME", u"HOST", u"COMMAND"});
        const Text& name = request.values.at(0);
        const Text& host = request.values.at(1);
        // "-": the command comes on standard input, so that its keys never stand in the argument
        // list; the password then comes from the terminal or a descriptor.
        SecretText command(request.values.at(2) == u"-" ? ReadCommandFromStandardInput()
                                                        : SecretText(request.values.at(2)));
        if (request.values.at(2) == u"-" && request.password.kind != PasswordSource::Descriptor)
            request.password = {PasswordSource::Terminal};
        if (request.values.at(2) == u"-" && command.isEmpty())
            throw BadUsage(u"no command on standard input");
        // Such a profile could never knock anything.
        if (host.empty() || command.isEmpty())
            throw BadUsage(u"a profile needs a HOST and a COMMAND");
        SpaKeyTexts keys;
        if (keygenCount > 0)
            command = WithNewKeys(command.view(), keys);
        CheckNewEntry(name, host, command.view());
        try {
            CheckKnockCommand(command.view());
        } catch (const EConvertError& e) {
            // Refused before the password is asked, with the knock's own message.
            throw Failure{ConversionError, e.message()};
        }
        Text entry = MakeProfileEntry(name, host, command.view());
        const std::size_t sameName = ProfileAccess(request.file, request.password).append(name, entry);
        WipeText(entry);
        // Equal names are allowed, but only the first of them can be reached by name.
        if (sameName > 1)
            PrintError(u"the file holds " + Number(static_cast<std::int64_t>(sameName)) + u" profiles named \"" + name +
                       u"\"; --profile and --remove take the first of them");
        if (keygenCount > 0) {
            // The server needs the keys too; the profile has them now.
            std::string stanza = AccessStanza(keys.key, keys.hmacKey, ParseSpaCommand(command.view().substr(2)).hmacDigest);
            WriteOutput(stdout, stanza);
            FlushOutput(stdout);
            WipeBuffer(stanza);
            PrintLine(stderr, u"The keys are in the profile \"" + name + u"\" of \"" + request.file +
                                  u"\"; put the stanza above into the server's access.conf.");
        }
        return int(Success);
    });
}

int RunImportKnockdMode(const Arguments& args) {
    return Guarded([&] {
        if (args.empty())
            throw BadUsage(u"expected CONF");
        const auto& [host, file, password, haveHost, haveFile, dryRun, sequences] =
            ParseImportRequest(args, true);
        // A door saved without a host could never be knocked.
        if (!haveHost || host.empty())
            throw BadUsage(u"--import-knockd needs --host HOST");
        CheckNewEntry(u"-", host, {});
        TextList lines;
        TextList doors; // the door of each line
        // --sequences FILE is a copy of the one-time sequences of the configuration's one door
        // that has them.
        int sequenceFiles = 0;
        const auto readSequences = [&sequences, &sequenceFiles](std::u16string_view path) {
            if (sequences && ++sequenceFiles > 1)
                throw BadUsage(u"--sequences FILE stands for the one-time sequences of one door, and CONF "
                               u"has several doors with One_Time_Sequences");
            try {
                return ReadConfiguration(sequences.value_or(Text(path)));
            } catch (const Failure& failure) {
                throw Exception(failure.message);
            }
        };
        const std::vector<KnockdDoor> imported =
            ImportKnockdDoors(ReadConfiguration(args.front()), host, readSequences);
        if (sequences && sequenceFiles == 0)
            throw BadUsage(u"--sequences FILE is for a door with One_Time_Sequences, and CONF has none");
        for (const KnockdDoor& door : imported) {
            Text why = door.skipped;
            if (door.entry) {
                try {
                    CheckNewEntry(door.entry->Name, door.entry->Host, door.entry->Command);
                    lines.push_back(
                        MakeProfileEntry(door.entry->Name, door.entry->Host, door.entry->Command));
                    doors.push_back(door.name);
                } catch (const Failure& bad) {
                    why = bad.message;
                }
            }
            if (!why.empty())
                PrintError(Printable(u"skipped door [" + door.name + u"]: " + why));
        }
        // Importing again adds only what is new: the same door twice would be one profile twice.
        // A one-time door's sequences are replaced in the doors' turn, not under a knock's feet.
        const Text target = haveFile ? file : DefaultProfilePath();
        std::shared_ptr<void> turn;
        if (!dryRun && std::any_of(lines.begin(), lines.end(), [](const Text& line) {
                return IsOneTimeCommand(ProfileEntryCommand(line));
            }))
            turn = TakeOneTimeTurn(target);
        const std::vector<bool> added = !dryRun && !lines.empty() ? ProfileAccess(target, password).appendNew(lines)
                                                                  : std::vector<bool>(lines.size(), true);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (!added.at(i))
                PrintError(u"skipped door [" + doors.at(i) + u"]: already in the profile file");
            else
                PrintLine(stdout, lines.at(i));
        }
        return int(Success);
    });
}

int RunRemoveMode(const Arguments& args) {
    return Guarded([&] {
        const Request request = ParseRequest(args, {u"NAME"});
        ProfileAccess(request.file, request.password).remove(request.values.at(0));
        return int(Success);
    });
}

namespace {

// The command with the values of its key fields (" K:", " H:") shown as "...".
Text WithoutKeys(std::u16string_view command) {
    Text shown;
    for (std::size_t i = 0; i < command.size();) {
        if (command[i] == u' ' && i + 2 < command.size() &&
            (command[i + 1] == u'K' || command[i + 1] == u'H') && command[i + 2] == u':') {
            shown += command.substr(i, 3);
            shown += u"...";
            for (i += 3; i < command.size() && !(IsSpace(command[i]) && command[i] != 0x85); ++i) {
            }
            continue;
        }
        shown += command[i++];
    }
    return shown;
}

} // namespace

int RunImportFwknoprcMode(const Arguments& args) {
    return Guarded([&] {
        if (args.empty())
            throw BadUsage(u"expected RCFILE");
        const auto& [host, file, password, haveHost, haveFile, dryRun, sequences] = ParseImportRequest(args);
        if (haveHost && host.empty())
            throw BadUsage(u"--host needs a HOST");
        if (haveHost)
            CheckNewEntry(u"-", host, {});
        const FwknoprcImport imported = ImportFwknoprc(ReadConfiguration(args.front()), host);
        TextList lines;
        TextList shown; // each line as printed: the keys left out
        std::vector<const FwknopStanza*> sources; // the stanza of each line
        for (const FwknopStanza& stanza : imported.stanzas) {
            Text why = stanza.skipped;
            if (stanza.entry) {
                try {
                    CheckNewEntry(stanza.entry->Name, stanza.entry->Host, stanza.entry->Command);
                    lines.push_back(
                        MakeProfileEntry(stanza.entry->Name, stanza.entry->Host, stanza.entry->Command));
                    shown.push_back(MakeProfileEntry(stanza.entry->Name, stanza.entry->Host,
                                                     WithoutKeys(stanza.entry->Command)));
                    sources.push_back(&stanza);
                } catch (const Failure& bad) {
                    why = bad.message;
                }
            }
            if (!why.empty())
                PrintError(Printable(u"skipped stanza [" + stanza.name + u"]: " + why));
            else if (!stanza.passedOver.empty())
                PrintError(Printable(u"stanza [" + stanza.name + u"]: passed over " + Join(stanza.passedOver, u", ") +
                                     u" (the packet does not depend on " +
                                     (stanza.passedOver.size() == 1 ? u"it)" : u"them)")));
        }
        const Text target = haveFile ? file : DefaultProfilePath();
        const std::vector<bool> added = !dryRun && !lines.empty() ? ProfileAccess(target, password).appendNew(lines)
                                                                  : std::vector<bool>(lines.size(), true);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (!added.at(i))
                PrintError(u"skipped stanza [" + sources.at(i)->name + u"]: already in the profile file");
            else
                PrintLine(stdout, shown.at(i));
        }
        if (dryRun)
            return int(Success);
        // Keys came over with every stanza that is now in the file, newly or from before.
        TextList keysLeft;
        TextList defaultKeysLeft = imported.defaultKeys;
        bool keysCame = false;
        for (const FwknopStanza& stanza : imported.stanzas) {
            const bool came = std::find(sources.begin(), sources.end(), &stanza) != sources.end();
            if (came) {
                keysCame = keysCame || stanza.holdsKeys;
                for (const Text& key : stanza.keysFromDefault)
                    std::erase(defaultKeysLeft, key);
            } else if (stanza.holdsKeys) {
                keysLeft.push_back(u"[" + stanza.name + u"]");
            }
        }
        // [default]'s keys serve a plain run of the fwknop client too.
        if (!defaultKeysLeft.empty())
            keysLeft.push_back(u"[default]");
        if (!keysLeft.empty())
            PrintLine(stderr, Printable(u"The keys of " + Join(keysLeft, u", ") + u" live only in \"" + args.front() +
                                        u"\": keep them there."));
        else if (keysCame)
            PrintLine(stderr, u"The keys now live in the encrypted profile file \"" + target +
                                  u"\"; the plain-text keys in \"" + args.front() + u"\" can be removed.");
        return int(Success);
    });
}

int ExitCodeOf(ProfileFileProblem problem) {
    switch (problem) {
    case ProfileFileProblem::Unreadable:
        return FileUnusable;
    case ProfileFileProblem::NotProfileFile:
        return NotAProfileFile;
    case ProfileFileProblem::WriteFailed:
    case ProfileFileProblem::BadEntry:
    case ProfileFileProblem::TooLarge:
        return WriteFailed;
    case ProfileFileProblem::UnsafeFolder:
        return FileUnusable;
    case ProfileFileProblem::Busy:
        return FileBusy;
    case ProfileFileProblem::Changed:
        return WrongPassword;
    }
    return WriteFailed;
}


SecretText UnlockProfileFile(const std::u16string& path, PasswordSource source) {
    ProfileStore store;
    if (!Load(store, path))
        throw NoEntries(path);
    UnlockLoaded(store, path, source);
    return store.password().clone();
}

AgentMessage AnswerAgentRequest(const std::u16string& path, const SecretText& password,
                                const AgentMessage& request) {
    const Binder bind = HeldBinder(path, password, true);
    const std::vector<std::string>& fields = request.fields;
    const auto text = [&fields](std::size_t i) {
        if (i >= fields.size())
            throw Failure{AgentFailed, u"The agent was asked without the words it needs."};
        return FromField(fields[i]);
    };
    AgentMessage reply{"0", ""};
    try {
        const std::string& op = fields.at(0);
        if (op == "list") {
            TextList lines = ListEntries(bind);
            for (const Text& line : lines)
                reply.fields.push_back(Field(line));
            WipeTexts(lines);
        } else if (op == "find") {
            Text line = FindEntry(bind, text(1));
            reply.fields.push_back(Field(line));
            WipeText(line);
        } else if (op == "add") {
            reply.fields.push_back(std::to_string(AppendEntry(bind, text(1), text(2))));
        } else if (op == "add-new") {
            for (const bool added : AppendNewEntries(bind, FromFields(request, 1)))
                reply.fields.push_back(added ? "1" : "0");
        } else if (op == "remove") {
            RemoveEntry(bind, text(1));
        } else if (op == "take-sequence") {
            reply.fields.push_back(Field(TakeSequence(bind, text(1), fields.size() > 2 && fields[2] == "1")));
        } else if (op == "settle-sequence") {
            SettleSequence(bind, text(1), text(2), fields.size() > 3 && fields[3] == "1");
        } else {
            throw Failure{AgentFailed, u"The agent does not know the request \"" + Latin1(op) + u"\"."};
        }
    } catch (const Failure& failure) {
        return AgentMessage{std::to_string(failure.code), Field(failure.message)};
    } catch (const Exception& e) {
        return AgentMessage{std::to_string(int(WriteFailed)), Field(e.message())};
    }
    return reply;
}

} // namespace tarrowin::cli
