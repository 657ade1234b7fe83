#include "cli/ProfileCommands.h"

#include "cli/ExitCodes.h"
#include "cli/PasswordReader.h"
#include "common/Exception.h"
#include "profiles/ProfileFile.h"
#include "profiles/ProfileList.h"
#include "profiles/crypto/BlowfishCipher.h"

#include <algorithm>
#include <cstdio>

namespace tarrowin::cli {

namespace {

enum class Mode { List, Profile, Add, Remove };

struct ModeFlag {
    const char* flag;
    Mode mode;
    int values;
};

constexpr ModeFlag kModes[] = {
    {"--list", Mode::List, 0},
    {"--profile", Mode::Profile, 1},
    {"--add", Mode::Add, 3},
    {"--remove", Mode::Remove, 1},
};

constexpr int kMaxNameLength = 255;

struct Request {
    Mode mode = Mode::List;
    QStringList values; // NAME, or NAME HOST COMMAND for --add
    QString file;
    bool autoDelay = true;
};

// A command that cannot go on: its exit status and the message for standard error.
struct Failure {
    int code;
    QString message;
};

const ModeFlag* FindMode(const QString& arg) {
    for (const ModeFlag& m : kModes)
        if (arg == QLatin1String(m.flag))
            return &m;
    return nullptr;
}

Failure UsageError(const QString& problem) {
    return {Usage, problem + QLatin1Char('\n') + ProfileCommandsUsage()};
}

Request ParseRequest(const QStringList& args) {
    Request request;
    const ModeFlag* mode = nullptr;
    bool haveFile = false;
    bool noAutoDelay = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if (const ModeFlag* m = FindMode(arg)) {
            if (mode)
                throw UsageError(QStringLiteral("Only one of --list, --profile, --add and --remove can be given."));
            if (args.size() - i - 1 < m->values)
                throw UsageError(QStringLiteral("%1 needs %2.").arg(arg, m->values == 3 ? "NAME HOST COMMAND" : "NAME"));
            mode = m;
            request.mode = m->mode;
            request.values = args.mid(i + 1, m->values);
            i += m->values;
        } else if (arg == QLatin1String("--file")) {
            if (haveFile)
                throw UsageError(QStringLiteral("--file can be given only once."));
            if (i + 1 >= args.size())
                throw UsageError(QStringLiteral("--file needs PATH."));
            haveFile = true;
            request.file = args.at(++i);
        } else if (arg == QLatin1String("--no-auto-delay")) {
            noAutoDelay = true;
        } else {
            throw UsageError(QStringLiteral("Unexpected argument \"%1\".").arg(arg));
        }
    }
    if (noAutoDelay && request.mode != Mode::Profile)
        throw UsageError(QStringLiteral("--no-auto-delay goes only with --profile."));
    request.autoDelay = !noAutoDelay;
    if (!haveFile)
        request.file = DefaultProfilePath();
    return request;
}

// An entry line holds no line break and no U+0000; a name has 1 to 255 characters.
void CheckNewEntry(const QString& name, const QString& host, const QString& command) {
    if (name.isEmpty() || name.size() > kMaxNameLength)
        throw UsageError(QStringLiteral("A profile name has 1 to %1 characters.").arg(kMaxNameLength));
    for (const QString* part : {&name, &host, &command})
        for (QChar c : *part)
            if (c == u'\r' || c == u'\n' || c == u'\0')
                throw UsageError(QStringLiteral("A profile name, host or command cannot hold a line break."));
}

QString AskPassword(const QString& prompt) {
    std::optional<QString> password = ReadPassword(prompt);
    if (!password)
        throw Failure{PasswordMismatch, QStringLiteral("No password given.")};
    return *password;
}

// Reads the file: nothing when it is absent or holds no entries.
std::optional<TProfileFileContent> LoadFile(const QString& path) {
    try {
        return LoadProfileFile(path);
    } catch (const Exception& e) {
        throw Failure{FileUnusable, e.message()};
    }
}

struct UnlockedFile {
    QStringList lines;
    QString password;
};

UnlockedFile UnlockContent(const TProfileFileContent& content, TBlowfish& cipher) {
    UnlockedFile file;
    file.password = AskPassword(QStringLiteral("Password:"));
    const QString text = DecryptProfileText(cipher, content.CipherText, file.password);
    if (!ProfilePasswordMatches(text, content.CheckValue))
        throw Failure{WrongPassword, QStringLiteral("Incorrect password.")};
    file.lines = SplitProfileText(text);
    return file;
}

UnlockedFile Unlock(const QString& path, TBlowfish& cipher) {
    const std::optional<TProfileFileContent> content = LoadFile(path);
    if (!content)
        throw Failure{FileUnusable, QStringLiteral("No profile file with entries at \"%1\".").arg(path)};
    return UnlockContent(*content, cipher);
}

QString AskNewPassword() {
    const QString password = AskPassword(QStringLiteral("Password:"));
    const QString confirmation = AskPassword(QStringLiteral("Confirm Password:"));
    if (password != confirmation)
        throw Failure{PasswordMismatch, QStringLiteral("Password and password confirmation did not match.")};
    return password;
}

void Save(const UnlockedFile& file, const QString& path, TBlowfish& cipher) {
    try {
        SaveProfileFile(cipher, file.lines, file.password, path);
    } catch (const Exception& e) {
        throw Failure{WriteFailed, e.message()};
    }
}

qsizetype IndexOfProfile(const QStringList& lines, const QString& name) {
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (ParseProfileEntry(lines.at(i)).Name == name)
            return i;
    throw Failure{UnknownProfile, QStringLiteral("No profile named \"%1\".").arg(name)};
}

void PrintLine(std::FILE* stream, const QString& line) {
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
}

int Run(const Request& request, const KnockRunner& knock) {
    TBlowfish cipher;
    switch (request.mode) {
    case Mode::List: {
        const UnlockedFile file = Unlock(request.file, cipher);
        for (const QString& line : file.lines)
            PrintLine(stdout, line);
        std::fflush(stdout);
        return Success;
    }
    case Mode::Profile: {
        const UnlockedFile file = Unlock(request.file, cipher);
        const TProfileEntry entry = ParseProfileEntry(file.lines.at(IndexOfProfile(file.lines, request.values.at(0))));
        return knock(entry.Host, entry.Command, request.autoDelay);
    }
    case Mode::Add: {
        const QString& name = request.values.at(0);
        const QString& host = request.values.at(1);
        const QString& command = request.values.at(2);
        CheckNewEntry(name, host, command);
        const std::optional<TProfileFileContent> content = LoadFile(request.file);
        UnlockedFile file = content ? UnlockContent(*content, cipher) : UnlockedFile{{}, AskNewPassword()};
        file.lines.append(MakeProfileEntry(name, host, command));
        Save(file, request.file, cipher);
        return Success;
    }
    case Mode::Remove: {
        UnlockedFile file = Unlock(request.file, cipher);
        file.lines.removeAt(IndexOfProfile(file.lines, request.values.at(0)));
        Save(file, request.file, cipher);
        return Success;
    }
    }
    return Usage;
}

} // namespace

QString ProfileCommandsUsage() {
    return QStringLiteral(
        "  tarrowin-knock --list [--file PATH]\n"
        "  tarrowin-knock --profile NAME [--file PATH] [--no-auto-delay]\n"
        "  tarrowin-knock --add NAME HOST COMMAND [--file PATH]\n"
        "  tarrowin-knock --remove NAME [--file PATH]\n"
        "The password is read from the terminal without echo, or as one line of standard input.\n");
}

std::optional<int> RunProfileCommand(const QStringList& args, const KnockRunner& knock) {
    const bool ours = std::any_of(args.begin(), args.end(), [](const QString& a) { return FindMode(a) != nullptr; });
    if (!ours)
        return std::nullopt;
    try {
        return Run(ParseRequest(args), knock);
    } catch (const Failure& failure) {
        std::fflush(stdout);
        PrintLine(stderr, failure.message.endsWith(QLatin1Char('\n')) ? failure.message.chopped(1) : failure.message);
        return failure.code;
    }
}

} // namespace tarrowin::cli
