#include "cli/ProfileCommands.h"

#include "cli/CliMode.h"
#include "cli/ExitCodes.h"
#include "cli/KnockMode.h"
#include "cli/PasswordReader.h"
#include "common/Exception.h"
#include "common/FileDescriptor.h"
#include "common/Path.h"
#include "common/SecureWipe.h"
#include "common/Text.h"
#include "knock/KnockSequencer.h"
#include "profiles/FwknoprcImport.h"
#include "profiles/KnockdImport.h"
#include "profiles/ProfileFile.h"
#include "profiles/ProfileList.h"
#include "profiles/ProfileLocation.h"
#include "profiles/ProfileStore.h"
#include "spa/SpaCommand.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarrowin::cli {

namespace {

constexpr std::size_t kMaxNameLength = 255;

using Text = std::u16string;

// A command that cannot go on: its exit status and the message for standard error.
struct Failure {
    int code;
    Text message;
};

Failure BadUsage(const Text& problem) {
    return {Usage, problem};
}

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

SecretText AskPassword(std::u16string_view prompt, PasswordSource source) {
    PasswordResult result = ReadPassword(prompt, source);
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

// The password of a file about to be made; the prompts say so, as the file does not exist yet.
// A descriptor gives it once: a confirmation guards against typing errors.
SecretText AskNewPassword(PasswordSource source) {
    SecretText password = AskPassword(u"Password for the new file:", source);
    if (source.kind == PasswordSource::Descriptor)
        return password;
    const SecretText confirmation = AskPassword(u"Confirm Password:", source);
    if (!(password == confirmation))
        throw Failure{PasswordMismatch, u"Password and password confirmation did not match."};
    return password;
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

// Runs a step on the profile file, its errors turned into the exit status they stand for.
template <typename Step> auto OnFile(Step step) {
    try {
        return step();
    } catch (const ProfileFileError& e) {
        throw Failure{ExitCodeOf(e.problem()), e.message()};
    }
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

// Asks for the password of a loaded file with entries and unlocks it.
void UnlockLoaded(ProfileStore& store, PasswordSource source) {
    if (!store.unlock(AskPassword(u"Password:", source).view()))
        throw Failure{WrongPassword, u"Incorrect password."};
}

void Unlock(ProfileStore& store, const Request& request) {
    const Text& path = request.file;
    if (!Load(store, path))
        throw Failure{FileUnusable, u"No profile file with entries at \"" + path + u"\"."};
    UnlockLoaded(store, request.password);
}

std::size_t IndexOfProfile(const TextList& lines, const Text& name) {
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (ProfileEntryName(lines.at(i)) == name)
            return i;
    throw Failure{UnknownProfile, u"No profile named \"" + name + u"\"."};
}

template <typename Body> int Guarded(Body body) {
    try {
        return body();
    } catch (const Failure& failure) {
        if (failure.code == Usage)
            return UsageError(failure.message);
        PrintError(failure.message);
        return failure.code;
    } catch (const Exception& e) {
        // Anything else the core raises still ends the program with a message, not an abort.
        PrintError(e.message());
        return WriteFailed;
    }
}

// The locked write of --add: appends entry lines to the file, unlocking it first, or creating it
// under a new password (asked twice) when there is none. A change made to the file while the
// password was asked is kept, since the store reads it again under the lock.
// A store bound to the file: unlocked with the password asked for, or new when the file holds no
// entries yet.
void BindForAppending(ProfileStore& store, const Text& file, PasswordSource source) {
    if (Load(store, file))
        UnlockLoaded(store, source);
    else
        store.bindNew(AskNewPassword(source).view());
}

// Returns the file's entry lines after the write.
TextList AppendEntries(const Text& file, const TextList& lines, PasswordSource source) {
    ProfileStore store;
    BindForAppending(store, file, source);
    OnFile([&] { store.append(lines); });
    return store.lines();
}

// Appends the lines the file does not hold yet, in one merge with what it holds when written;
// tells for each line whether it was new.
std::vector<bool> AppendNewEntries(const Text& file, const TextList& lines, PasswordSource source) {
    ProfileStore store;
    BindForAppending(store, file, source);
    std::vector<ProfileChange> changes;
    changes.reserve(lines.size());
    for (const Text& line : lines)
        changes.push_back(ProfileChange::AppendNew(line));
    return OnFile([&] { return store.commit(changes); });
}

// The options of an import: CONF --host HOST --file F --password-fd N --dry-run, each at most once.
struct ImportRequest {
    Text host;
    Text file;
    PasswordSource password;
    bool haveHost = false;
    bool haveFile = false;
    bool dryRun = false;
};

ImportRequest ParseImportRequest(const Arguments& args) {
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
        ProfileStore store;
        Unlock(store, request);
        PrintLines(stdout, store.lines());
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
        {
            ProfileStore store;
            Unlock(store, request);
            const Text& line = store.lines().at(IndexOfProfile(store.lines(), request.values.at(0)));
            host = ProfileEntryHost(line);
            command = SecretText(ProfileEntryCommand(line));
        }
        // What the unlock left in registers and on the stack, outside the owners, goes too.
        ScrubStackAndRegisters();
        return RunKnock(host, command.view(), request.knock);
    });
}

int RunAddMode(const Arguments& args) {
    return Guarded([&] {
        const Request request = ParseRequest(args, {u"NAME", u"HOST", u"COMMAND"});
        const Text& name = request.values.at(0);
        const Text& host = request.values.at(1);
        const Text& command = request.values.at(2);
        // Such a profile could never knock anything.
        if (host.empty() || command.empty())
            throw BadUsage(u"a profile needs a HOST and a COMMAND");
        CheckNewEntry(name, host, command);
        try {
            CheckKnockCommand(command);
        } catch (const SpaFieldError& e) {
            // Refused before the password is asked, with the knock's own message.
            throw Failure{ConversionError, e.message()};
        }
        const TextList lines =
            AppendEntries(request.file, {MakeProfileEntry(name, host, command)}, request.password);
        // Equal names are allowed, but only the first of them can be reached by name.
        const auto sameName = std::count_if(
            lines.begin(), lines.end(), [&name](const Text& line) { return ProfileEntryName(line) == name; });
        if (sameName > 1)
            PrintError(u"the file holds " + Number(sameName) + u" profiles named \"" + name +
                       u"\"; --profile and --remove take the first of them");
        return int(Success);
    });
}

int RunImportKnockdMode(const Arguments& args) {
    return Guarded([&] {
        if (args.empty())
            throw BadUsage(u"expected CONF");
        const auto& [host, file, password, haveHost, haveFile, dryRun] = ParseImportRequest(args);
        // A door saved without a host could never be knocked.
        if (!haveHost || host.empty())
            throw BadUsage(u"--import-knockd needs --host HOST");
        CheckNewEntry(u"-", host, {});
        TextList lines;
        TextList doors; // the door of each line
        for (const KnockdDoor& door : ImportKnockdDoors(ReadConfiguration(args.front()), host)) {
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
        const std::vector<bool> added =
            !dryRun && !lines.empty()
                ? AppendNewEntries(haveFile ? file : DefaultProfilePath(), lines, password)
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
        ProfileStore store;
        Unlock(store, request);
        const Text line = store.lines().at(IndexOfProfile(store.lines(), request.values.at(0)));
        OnFile([&] { store.remove(line); });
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
        const auto& [host, file, password, haveHost, haveFile, dryRun] = ParseImportRequest(args);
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
        const std::vector<bool> added = !dryRun && !lines.empty() ? AppendNewEntries(target, lines, password)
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

} // namespace tarrowin::cli
