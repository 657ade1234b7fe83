#include "cli/ProfileCommands.h"

#include "cli/CliMode.h"
#include "cli/ExitCodes.h"
#include "cli/KnockMode.h"
#include "cli/PasswordReader.h"
#include "cli/QtCli.h"
#include "common/Exception.h"
#include "common/QtText.h"
#include "common/SecureWipe.h"
#include "knock/KnockSequencer.h"
#include "profiles/KnockdImport.h"
#include "profiles/ProfileFile.h"
#include "profiles/ProfileList.h"
#include "profiles/ProfileLocation.h"
#include "profiles/ProfileStore.h"
#include "spa/FwknoprcImport.h"
#include "spa/SpaCommand.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <optional>

namespace tarrowin::cli {

namespace {

constexpr int kMaxNameLength = 255;

// A command that cannot go on: its exit status and the message for standard error.
struct Failure {
    int code;
    QString message;
};

Failure BadUsage(const QString& problem) {
    return {Usage, problem};
}

struct Request {
    QStringList values; // what follows the leading option: NAME, or NAME HOST COMMAND
    QString file;
    KnockOptions knock;
    PasswordSource password;
};

// The value of --password-fd: a descriptor number.
PasswordSource PasswordDescriptor(const QString& text) {
    bool ok = false;
    const int fd = text.toInt(&ok, 10);
    if (!ok || fd < 0 || text.startsWith(QLatin1Char('+')))
        throw Failure{Usage, QStringLiteral("--password-fd needs a descriptor number")};
    return {PasswordSource::Descriptor, fd};
}

// Takes `valueNames` values after the leading option, then the option --file PATH and, where
// allowed, the options of a knock run.
Request ParseRequest(const QStringList& given, const QStringList& valueNames,
                     bool allowKnockOptions = false) {
    if (given.size() < valueNames.size())
        throw BadUsage(QStringLiteral("expected %1").arg(valueNames.join(QLatin1Char(' '))));
    Request request;
    request.values = given.mid(0, valueNames.size());
    QStringList args = request.values;
    try {
        args += allowKnockOptions ? TakeKnockOptions(given.mid(valueNames.size()), request.knock)
                                  : given.mid(valueNames.size());
    } catch (const Exception& e) {
        throw BadUsage(QtText(e.message()));
    }
    bool haveFile = false;
    bool havePasswordFd = false;
    for (qsizetype i = valueNames.size(); i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if (arg == QLatin1String("--file") && !haveFile) {
            if (i + 1 >= args.size())
                throw BadUsage(QStringLiteral("--file needs PATH"));
            haveFile = true;
            request.file = args.at(++i);
        } else if (arg == QLatin1String("--password-fd") && !havePasswordFd) {
            if (i + 1 >= args.size())
                throw BadUsage(QStringLiteral("--password-fd needs N"));
            havePasswordFd = true;
            request.password = PasswordDescriptor(args.at(++i));
        } else {
            throw BadUsage(QStringLiteral("unexpected argument '%1'").arg(arg));
        }
    }
    if (!haveFile)
        request.file = DefaultProfilePath();
    // Standard input and output carry the connection: the password comes from the terminal.
    if (request.knock.connectPort && !havePasswordFd)
        request.password = {PasswordSource::Terminal};
    return request;
}

bool IsControl(QChar c) {
    return c.category() == QChar::Other_Control;
}

// The text with its control characters written as \xHH or \uHHHH, so that it can be shown on a
// terminal without the terminal acting on them.
QString Printable(const QString& text) {
    QString shown;
    for (QChar c : text) {
        if (!IsControl(c))
            shown += c;
        else if (c.unicode() < 0x100)
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return shown;
}

// An entry line holds no line break and no U+0000; a name has 1 to 255 characters. Name and host
// hold no ";" either: the entry could be neither found nor removed by its name, and its host
// would be read from the wrong field. No part holds another control character: --list would send
// it to the terminal, which would act on it (an escape sequence clears the screen or worse).
void CheckNewEntry(const QString& name, const QString& host, const QString& command) {
    if (name.isEmpty() || name.size() > kMaxNameLength)
        throw BadUsage(QStringLiteral("a profile name has 1 to %1 characters").arg(kMaxNameLength));
    for (const QString* part : {&name, &host, &command})
        if (HoldsLineBreak(*part))
            throw BadUsage(QStringLiteral("a profile name, host or command cannot hold a line break"));
    for (const QString* part : {&name, &host, &command})
        if (const auto c = std::find_if(part->begin(), part->end(), IsControl); c != part->end())
            throw BadUsage(QStringLiteral("a profile name, host or command cannot hold a control "
                                          "character (it holds %1)")
                               .arg(Printable(QString(*c))));
    for (const QString* part : {&name, &host})
        if (part->contains(QLatin1Char(';')))
            throw BadUsage(QStringLiteral("a profile name or host cannot hold ';', which separates them"));
}

SecretText AskPassword(const QString& prompt, PasswordSource source) {
    PasswordResult result = ReadPassword(prompt, source);
    if (result.status == PasswordStatus::NoTerminal)
        throw Failure{PasswordMismatch, QStringLiteral("No terminal to read the password from; give it with "
                                                       "--password-fd N.")};
    if (result.status == PasswordStatus::Unreadable)
        throw Failure{PasswordMismatch, QStringLiteral("Cannot read the password from descriptor %1: %2.")
                                            .arg(source.kind == PasswordSource::Descriptor ? source.fd : 0)
                                            .arg(QString::fromLocal8Bit(std::strerror(result.error)))};
    if (result.status == PasswordStatus::NotText)
        throw Failure{PasswordMismatch,
                      QStringLiteral("The password is not valid text in the locale's encoding.")};
    if (result.status == PasswordStatus::TooLong)
        throw Failure{PasswordMismatch,
                      QStringLiteral("The password is longer than %1 bytes.").arg(kMaxPasswordBytes)};
    if (result.status != PasswordStatus::Read)
        throw Failure{PasswordMismatch, QStringLiteral("No password given.")};
    return std::move(result.password);
}

// The password of a file about to be made; the prompts say so, as the file does not exist yet.
// A descriptor gives it once: a confirmation guards against typing errors.
SecretText AskNewPassword(PasswordSource source) {
    SecretText password = AskPassword(QStringLiteral("Password for the new file:"), source);
    if (source.kind == PasswordSource::Descriptor)
        return password;
    const SecretText confirmation = AskPassword(QStringLiteral("Confirm Password:"), source);
    if (password != confirmation)
        throw Failure{PasswordMismatch, QStringLiteral("Password and password confirmation did not match.")};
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
        throw Failure{ExitCodeOf(e.problem()), QtText(e.message())};
    }
}

// A knock daemon's configuration: a regular file (a FIFO or device would block or never end) of
// a size that a configuration can have.
QString ReadConfiguration(const QString& path) {
    constexpr qint64 kMaxConfigurationSize = 1 << 20;
    const QFileInfo info(path);
    QFile config(path);
    if (info.exists() && (!info.isFile() || info.size() > kMaxConfigurationSize))
        throw Failure{FileUnusable,
                      QStringLiteral("Cannot read \"%1\": not a regular file of at most 1 MiB.").arg(path)};
    if (!config.open(QIODevice::ReadOnly))
        throw Failure{FileUnusable,
                      QStringLiteral("Cannot read \"%1\": %2.").arg(path, config.errorString())};
    const QByteArray bytes = config.read(kMaxConfigurationSize);
    // A NUL would end the text there, and every door after it would be lost without a word.
    if (const qsizetype nul = bytes.indexOf('\0'); nul >= 0)
        throw Failure{FileUnusable,
                      QStringLiteral("Cannot read \"%1\": it is not a text file (a NUL byte at offset %2).")
                          .arg(path, QString::number(nul))};
    return QString::fromUtf8(bytes);
}

// Reads the file at path; true when it holds entries.
bool Load(ProfileStore& store, const QString& path) {
    return OnFile([&] { return store.load(path); });
}

// Asks for the password of a loaded file with entries and unlocks it.
void UnlockLoaded(ProfileStore& store, PasswordSource source) {
    if (!store.unlock(AskPassword(QStringLiteral("Password:"), source).view()))
        throw Failure{WrongPassword, QStringLiteral("Incorrect password.")};
}

void Unlock(ProfileStore& store, const Request& request) {
    const QString& path = request.file;
    if (!Load(store, path))
        throw Failure{FileUnusable, QStringLiteral("No profile file with entries at \"%1\".").arg(path)};
    UnlockLoaded(store, request.password);
}

qsizetype IndexOfProfile(const QStringList& lines, const QString& name) {
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (ProfileEntryName(lines.at(i)) == name)
            return i;
    throw Failure{UnknownProfile, QStringLiteral("No profile named \"%1\".").arg(name)};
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
        PrintError(QtText(e.message()));
        return WriteFailed;
    }
}

// The locked write of --add: appends entry lines to the file, unlocking it first, or creating it
// under a new password (asked twice) when there is none. A change made to the file while the
// password was asked is kept, since the store reads it again under the lock.
// A store bound to the file: unlocked with the password asked for, or new when the file holds no
// entries yet.
void BindForAppending(ProfileStore& store, const QString& file, PasswordSource source) {
    if (Load(store, file))
        UnlockLoaded(store, source);
    else
        store.bindNew(AskNewPassword(source).view());
}

// Returns the file's entry lines after the write.
QStringList AppendEntries(const QString& file, const QStringList& lines, PasswordSource source) {
    ProfileStore store;
    BindForAppending(store, file, source);
    OnFile([&] { store.append(lines); });
    return store.lines();
}

// Appends the lines the file does not hold yet, in one merge with what it holds when written;
// tells for each line whether it was new.
QList<bool> AppendNewEntries(const QString& file, const QStringList& lines, PasswordSource source) {
    ProfileStore store;
    BindForAppending(store, file, source);
    QList<ProfileChange> changes;
    changes.reserve(lines.size());
    for (const QString& line : lines)
        changes << ProfileChange::AppendNew(line);
    return OnFile([&] { return store.commit(changes); });
}

// The options of an import: CONF --host HOST --file F --password-fd N --dry-run, each at most once.
struct ImportRequest {
    QString host;
    QString file;
    PasswordSource password;
    bool haveHost = false;
    bool haveFile = false;
    bool dryRun = false;
};

ImportRequest ParseImportRequest(const QStringList& args) {
    ImportRequest request;
    bool havePasswordFd = false;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if (arg == QLatin1String("--password-fd") && !havePasswordFd) {
            if (i + 1 >= args.size())
                throw BadUsage(QStringLiteral("--password-fd needs N"));
            havePasswordFd = true;
            request.password = PasswordDescriptor(args.at(++i));
        } else if ((arg == QLatin1String("--host") && !request.haveHost) ||
                   (arg == QLatin1String("--file") && !request.haveFile)) {
            if (i + 1 >= args.size())
                throw BadUsage(QStringLiteral("%1 needs a value").arg(arg));
            const bool isHost = arg == QLatin1String("--host");
            (isHost ? request.haveHost : request.haveFile) = true;
            (isHost ? request.host : request.file) = args.at(++i);
        } else if (arg == QLatin1String("--dry-run") && !request.dryRun) {
            request.dryRun = true;
        } else {
            throw BadUsage(QStringLiteral("unexpected argument '%1'").arg(arg));
        }
    }
    return request;
}

} // namespace

int RunListMode(const QStringList& args) {
    return Guarded([&] {
        const Request request = ParseRequest(args, {});
        ProfileStore store;
        Unlock(store, request);
        PrintLines(stdout, store.lines());
        return int(Success);
    });
}

int RunProfileMode(const QStringList& args) {
    return Guarded([&] {
        const Request request = ParseRequest(args, {QStringLiteral("NAME")}, true);
        // Only the picked profile's host and command outlive the pick: the password and the list,
        // every other profile's keys with it, are wiped before the first knock, not when a
        // connection that may last for hours ends. The command may hold keys of its own.
        QString host;
        SecretText command;
        {
            ProfileStore store;
            Unlock(store, request);
            const QString& line = store.lines().at(IndexOfProfile(store.lines(), request.values.at(0)));
            host = ProfileEntryHost(line).toString();
            command = SecretText(ProfileEntryCommand(line));
        }
        // What the unlock left in registers and on the stack, outside the owners, goes too.
        ScrubStackAndRegisters();
        return RunKnock(host, command.view(), request.knock);
    });
}

int RunAddMode(const QStringList& args) {
    return Guarded([&] {
        const Request request =
            ParseRequest(args, {QStringLiteral("NAME"), QStringLiteral("HOST"), QStringLiteral("COMMAND")});
        const QString& name = request.values.at(0);
        const QString& host = request.values.at(1);
        const QString& command = request.values.at(2);
        // Such a profile could never knock anything.
        if (host.isEmpty() || command.isEmpty())
            throw BadUsage(QStringLiteral("a profile needs a HOST and a COMMAND"));
        CheckNewEntry(name, host, command);
        try {
            CheckKnockCommand(CoreText(command));
        } catch (const SpaFieldError& e) {
            // Refused before the password is asked, with the knock's own message.
            throw Failure{ConversionError, QtText(e.message())};
        }
        const QStringList lines =
            AppendEntries(request.file, {MakeProfileEntry(name, host, command)}, request.password);
        // Equal names are allowed, but only the first of them can be reached by name.
        const auto sameName = std::count_if(lines.begin(), lines.end(), [&name](const QString& line) {
            return ProfileEntryName(line) == name;
        });
        if (sameName > 1)
            PrintError(QStringLiteral("the file holds %1 profiles named \"%2\"; --profile "
                                      "and --remove take the first of them")
                           .arg(sameName)
                           .arg(name));
        return int(Success);
    });
}

int RunImportKnockdMode(const QStringList& args) {
    return Guarded([&] {
        if (args.isEmpty())
            throw BadUsage(QStringLiteral("expected CONF"));
        const auto& [host, file, password, haveHost, haveFile, dryRun] = ParseImportRequest(args);
        // A door saved without a host could never be knocked.
        if (!haveHost || host.isEmpty())
            throw BadUsage(QStringLiteral("--import-knockd needs --host HOST"));
        CheckNewEntry(QStringLiteral("-"), host, {});
        QStringList lines;
        QStringList doors; // the door of each line
        for (const KnockdDoor& door : ImportKnockdDoors(ReadConfiguration(args.first()), host)) {
            QString why = door.skipped;
            if (door.entry) {
                try {
                    CheckNewEntry(door.entry->Name, door.entry->Host, door.entry->Command);
                    lines << MakeProfileEntry(door.entry->Name, door.entry->Host, door.entry->Command);
                    doors << door.name;
                } catch (const Failure& bad) {
                    why = bad.message;
                }
            }
            if (!why.isEmpty())
                PrintError(Printable(QStringLiteral("skipped door [%1]: %2").arg(door.name, why)));
        }
        // Importing again adds only what is new: the same door twice would be one profile twice.
        const QList<bool> added =
            !dryRun && !lines.isEmpty()
                ? AppendNewEntries(haveFile ? file : DefaultProfilePath(), lines, password)
                : QList<bool>(lines.size(), true);
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (!added.at(i))
                PrintError(QStringLiteral("skipped door [%1]: already in the profile file").arg(doors.at(i)));
            else
                PrintLine(stdout, lines.at(i));
        }
        return int(Success);
    });
}

int RunRemoveMode(const QStringList& args) {
    return Guarded([&] {
        const Request request = ParseRequest(args, {QStringLiteral("NAME")});
        ProfileStore store;
        Unlock(store, request);
        const QString line = store.lines().at(IndexOfProfile(store.lines(), request.values.at(0)));
        OnFile([&] { store.remove(line); });
        return int(Success);
    });
}

int RunImportFwknoprcMode(const QStringList& args) {
    return Guarded([&] {
        if (args.isEmpty())
            throw BadUsage(QStringLiteral("expected RCFILE"));
        const auto& [host, file, password, haveHost, haveFile, dryRun] = ParseImportRequest(args);
        if (haveHost && host.isEmpty())
            throw BadUsage(QStringLiteral("--host needs a HOST"));
        if (haveHost)
            CheckNewEntry(QStringLiteral("-"), host, {});
        QStringList lines;
        QStringList shown; // each line as printed: the keys left out
        QStringList names;
        for (const FwknopStanza& stanza : ImportFwknoprc(ReadConfiguration(args.first()), host)) {
            QString why = stanza.skipped;
            if (stanza.entry) {
                try {
                    CheckNewEntry(stanza.entry->Name, stanza.entry->Host, stanza.entry->Command);
                    lines << MakeProfileEntry(stanza.entry->Name, stanza.entry->Host, stanza.entry->Command);
                    QString command = stanza.entry->Command;
                    static const QRegularExpression keys(QStringLiteral("( [KH]:)\\S*"));
                    shown << MakeProfileEntry(stanza.entry->Name, stanza.entry->Host,
                                              command.replace(keys, QStringLiteral("\\1...")));
                    names << stanza.name;
                } catch (const Failure& bad) {
                    why = bad.message;
                }
            }
            if (!why.isEmpty())
                PrintError(Printable(QStringLiteral("skipped stanza [%1]: %2").arg(stanza.name, why)));
        }
        const QString target = haveFile ? file : DefaultProfilePath();
        const QList<bool> added = !dryRun && !lines.isEmpty() ? AppendNewEntries(target, lines, password)
                                                              : QList<bool>(lines.size(), true);
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (!added.at(i))
                PrintError(
                    QStringLiteral("skipped stanza [%1]: already in the profile file").arg(names.at(i)));
            else
                PrintLine(stdout, shown.at(i));
        }
        if (!dryRun && added.contains(true))
            PrintLine(stderr,
                      QStringLiteral("The keys now live in the encrypted profile file \"%1\"; the plain-text "
                                     "keys in \"%2\" can be removed.")
                          .arg(target, args.first()));
        return int(Success);
    });
}

} // namespace tarrowin::cli
