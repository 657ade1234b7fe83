#include "cli/ProfileCommands.h"

#include "cli/CliMode.h"
#include "cli/ExitCodes.h"
#include "cli/KnockMode.h"
#include "cli/PasswordReader.h"
#include "common/Exception.h"
#include "profiles/ProfileFile.h"
#include "profiles/ProfileList.h"
#include "profiles/crypto/BlowfishCipher.h"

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
    bool autoDelay = true;
};

// Takes `valueNames` values after the leading option, then the options --file PATH and, where
// allowed, --no-auto-delay.
Request ParseRequest(const QStringList& args, const QStringList& valueNames, bool allowNoAutoDelay = false) {
    if (args.size() < valueNames.size())
        throw BadUsage(QStringLiteral("expected %1").arg(valueNames.join(QLatin1Char(' '))));
    Request request;
    request.values = args.mid(0, valueNames.size());
    bool haveFile = false;
    for (qsizetype i = valueNames.size(); i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if (arg == QLatin1String("--file") && !haveFile) {
            if (i + 1 >= args.size())
                throw BadUsage(QStringLiteral("--file needs PATH"));
            haveFile = true;
            request.file = args.at(++i);
        } else if (arg == QLatin1String("--no-auto-delay") && allowNoAutoDelay && request.autoDelay) {
            request.autoDelay = false;
        } else {
            throw BadUsage(QStringLiteral("unexpected argument '%1'").arg(arg));
        }
    }
    if (!haveFile)
        request.file = DefaultProfilePath();
    return request;
}

// An entry line holds no line break and no U+0000; a name has 1 to 255 characters.
void CheckNewEntry(const QString& name, const QString& host, const QString& command) {
    if (name.isEmpty() || name.size() > kMaxNameLength)
        throw BadUsage(QStringLiteral("a profile name has 1 to %1 characters").arg(kMaxNameLength));
    for (const QString* part : {&name, &host, &command})
        for (QChar c : *part)
            if (c == u'\r' || c == u'\n' || c == u'\0')
                throw BadUsage(QStringLiteral("a profile name, host or command cannot hold a line break"));
}

QString AskPassword(const QString& prompt) {
    std::optional<QString> password = ReadPassword(prompt);
    if (!password)
        throw Failure{PasswordMismatch, QStringLiteral("No password given.")};
    return *password;
}

QString AskNewPassword() {
    const QString password = AskPassword(QStringLiteral("Password:"));
    const QString confirmation = AskPassword(QStringLiteral("Confirm Password:"));
    if (password != confirmation)
        throw Failure{PasswordMismatch, QStringLiteral("Password and password confirmation did not match.")};
    return password;
}

// Nothing when the file is absent or holds no entries.
std::optional<TProfileFileContent> LoadFile(const QString& path) {
    try {
        return LoadProfileFile(path);
    } catch (const Exception& e) {
        throw Failure{FileUnusable, e.message()};
    }
}

// The list of a profile file with the password that unlocked it.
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

template <typename Body>
int Guarded(Body body) {
    try {
        return body();
    } catch (const Failure& failure) {
        if (failure.code == Usage)
            return UsageError(failure.message);
        PrintLine(stderr, failure.message);
        return failure.code;
    }
}

} // namespace

int RunListMode(const QStringList& args) {
    return Guarded([&] {
        const Request request = ParseRequest(args, {});
        TBlowfish cipher;
        PrintLines(stdout, Unlock(request.file, cipher).lines);
        return int(Success);
    });
}

int RunProfileMode(const QStringList& args) {
    return Guarded([&] {
        const Request request = ParseRequest(args, {QStringLiteral("NAME")}, true);
        TBlowfish cipher;
        const QStringList lines = Unlock(request.file, cipher).lines;
        const TProfileEntry entry = ParseProfileEntry(lines.at(IndexOfProfile(lines, request.values.at(0))));
        return RunKnock(entry.Host, entry.Command, request.autoDelay);
    });
}

int RunAddMode(const QStringList& args) {
    return Guarded([&] {
        const Request request =
            ParseRequest(args, {QStringLiteral("NAME"), QStringLiteral("HOST"), QStringLiteral("COMMAND")});
        const QString& name = request.values.at(0);
        const QString& host = request.values.at(1);
        const QString& command = request.values.at(2);
        CheckNewEntry(name, host, command);
        TBlowfish cipher;
        const std::optional<TProfileFileContent> content = LoadFile(request.file);
        UnlockedFile file = content ? UnlockContent(*content, cipher) : UnlockedFile{{}, AskNewPassword()};
        file.lines.append(MakeProfileEntry(name, host, command));
        Save(file, request.file, cipher);
        return int(Success);
    });
}

int RunRemoveMode(const QStringList& args) {
    return Guarded([&] {
        const Request request = ParseRequest(args, {QStringLiteral("NAME")});
        TBlowfish cipher;
        UnlockedFile file = Unlock(request.file, cipher);
        file.lines.removeAt(IndexOfProfile(file.lines, request.values.at(0)));
        Save(file, request.file, cipher);
        return int(Success);
    });
}

} // namespace tarrowin::cli
