#include "profiles/ProfileFile.h"

#include "common/Exception.h"
#include "profiles/ProfileList.h"
#include "profiles/crypto/BlowfishCipher.h"
#include "profiles/crypto/HavalHash.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarrowin {

namespace {

// The text of an empty list's file: the check value, CR LF, an empty line, CR LF. Anything this
// short holds no entries and counts as no file at all.
constexpr qsizetype kEmptyListFileLength = 36;
constexpr qsizetype kCheckValueLength = 32;

QString DecodeFileText(const QByteArray& bytes) {
    struct Mark {
        QByteArrayView bytes;
        QStringConverter::Encoding encoding;
        bool twoByteUnits;
    };
    static const Mark marks[] = {
        {"\xEF\xBB\xBF", QStringConverter::Utf8, false},
        {"\xFF\xFE", QStringConverter::Utf16LE, true},
        {"\xFE\xFF", QStringConverter::Utf16BE, true},
    };
    for (const Mark& mark : marks) {
        if (bytes.startsWith(mark.bytes)) {
            QByteArrayView body = QByteArrayView(bytes).sliced(mark.bytes.size());
            // A dangling odd byte is no code unit: it is dropped, not decoded as a replacement.
            if (mark.twoByteUnits && body.size() % 2 != 0)
                body.chop(1);
            QStringDecoder decoder(mark.encoding, QStringConverter::Flag::Stateless);
            return decoder.decode(body);
        }
    }
    // No byte-order mark: the bytes are in the system's code page, which here is the locale's
    // encoding (UTF-8 on Linux).
    QStringDecoder decoder(QStringConverter::System, QStringConverter::Flag::Stateless);
    return decoder.decode(bytes);
}

bool IsLowerHex(const QString& text) {
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

bool IsBase64Line(const QString& line) {
    return std::all_of(line.begin(), line.end(), [](QChar c) {
        return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
               c == u'+' || c == u'/' || c == u'=';
    });
}

// The shape of a profile file: the check value, then Base64 lines.
bool HasProfileShape(const QStringList& lines) {
    if (lines.isEmpty())
        return true;
    const QString& check = lines.first();
    if (check.size() != kCheckValueLength || !IsLowerHex(check))
        return false;
    return std::all_of(lines.begin() + 1, lines.end(), IsBase64Line);
}

ProfileFileError NotProfileFile(const QString& path, const QString& why = {}) {
    QString message = QStringLiteral("\"%1\" is not a profile file").arg(path);
    if (!why.isEmpty())
        message += QStringLiteral(" (%1)").arg(why);
    return ProfileFileError(ProfileFileProblem::NotProfileFile, message + QLatin1Char('.'));
}

QString KindOfFile(mode_t mode) {
    if (S_ISDIR(mode))
        return QStringLiteral("it is a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("it is a FIFO");
    if (S_ISSOCK(mode))
        return QStringLiteral("it is a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("it is a device");
    return QStringLiteral("it is not a regular file");
}

ProfileFileError SystemError(ProfileFileProblem problem, const char* what, const QString& path, int error) {
    return ProfileFileError(
        problem, QStringLiteral("Cannot %1 file \"%2\". %3")
                     .arg(QLatin1String(what), path, QString::fromLocal8Bit(std::strerror(error))));
}

// The error of a file operation, as the user is shown it.
ProfileFileError FileError(const char* what, const QString& path, const QFileDevice& file) {
    return ProfileFileError(
        ProfileFileProblem::WriteFailed,
        QStringLiteral("Cannot %1 file \"%2\". %3").arg(QLatin1String(what), path, file.errorString()));
}

// Closes a descriptor on every path.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

QString TooLarge() {
    return QStringLiteral("it is larger than %1 MiB").arg(kMaxProfileFileSize >> 20);
}

void CheckRegularAndSize(const struct stat& st, const QString& path) {
    if (!S_ISREG(st.st_mode))
        throw NotProfileFile(path, KindOfFile(st.st_mode));
    if (st.st_size > kMaxProfileFileSize)
        throw NotProfileFile(path, TooLarge());
}

QByteArray ProfileFileBytes(TBlowfish& cipher, const QStringList& lines, const QString& password) {
    cipher.InitStr(password, THaval::Class());
    const QString text = ProfileText(lines);
    QByteArray bytes = HashTextMd5(text).toLatin1();
    bytes += "\r\n";
    bytes += cipher.EncryptString(text).toLatin1();
    bytes += "\r\n";
    return bytes;
}

void WriteAll(QIODevice& device, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const qint64 n = device.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0) {
            const QString reason = device.errorString();
            throw Exception(QStringLiteral("Cannot write the profile file. %1").arg(reason));
        }
        done += n;
    }
}

} // namespace

QString AppDirectory() {
    return QCoreApplication::applicationDirPath() + QLatin1Char('/');
}

QString DefaultProfilePath() {
    return AppDirectory() + QStringLiteral("knock.klf");
}

QString HashTextMd5(const QString& text) {
    QByteArray bytes(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        bytes[i] = unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

std::optional<QByteArray> ReadProfileFileBytes(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw SystemError(ProfileFileProblem::Unreadable, "open", path, errno);
    }
    // Refused before opening: opening a FIFO could block, and a socket cannot be opened at all.
    CheckRegularAndSize(st, path);
    // Non-blocking, in case the name was swapped for a FIFO since; checked again on what was opened.
    Descriptor fd(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw SystemError(ProfileFileProblem::Unreadable, "open", path, errno);
    }
    if (::fstat(fd.get(), &st) != 0)
        throw SystemError(ProfileFileProblem::Unreadable, "read", path, errno);
    CheckRegularAndSize(st, path);

    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw SystemError(ProfileFileProblem::Unreadable, "read", path, errno);
        }
        if (n == 0)
            break;
        bytes.append(buffer, n);
        // A file that grows while it is read is held to the same limit.
        if (bytes.size() > kMaxProfileFileSize)
            throw NotProfileFile(path, TooLarge());
    }
    return bytes;
}

std::optional<TProfileFileContent> ParseProfileFile(const QByteArray& bytes, const QString& path) {
    const QString text = DecodeFileText(bytes);
    QStringList lines = SplitProfileText(text);
    // A text that U+0000 cuts to nothing (a file of zero bytes, UTF-16 without its mark) is no
    // empty profile file.
    if (!HasProfileShape(lines) || (lines.isEmpty() && !text.isEmpty()))
        throw NotProfileFile(path);
    if (ProfileText(lines).size() <= kEmptyListFileLength)
        return std::nullopt;

    TProfileFileContent content;
    content.CheckValue = lines.takeFirst();
    content.CipherText = ProfileText(lines);
    return content;
}

std::optional<TProfileFileContent> LoadProfileFile(const QString& path) {
    const std::optional<QByteArray> bytes = ReadProfileFileBytes(path);
    if (!bytes)
        return std::nullopt;
    return ParseProfileFile(*bytes, path);
}

QString DecryptProfileText(TBlowfish& cipher, const QString& cipherText, const QString& password) {
    cipher.InitStr(password, THaval::Class());
    return cipher.DecryptString(cipherText);
}

std::optional<QStringList> UnlockProfileContent(TBlowfish& cipher, const TProfileFileContent& content,
                                                const QString& password) {
    QStringList lines = SplitProfileText(DecryptProfileText(cipher, content.CipherText, password));
    if (!ProfileLinesMatch(lines, content.CheckValue))
        return std::nullopt;
    return lines;
}

bool ProfileLinesMatch(const QStringList& lines, const QString& checkValue) {
    return HashTextMd5(ProfileText(lines)) == checkValue;
}

void WriteProfileFile(QIODevice& device, TBlowfish& cipher, const QStringList& lines,
                      const QString& password) {
    WriteAll(device, ProfileFileBytes(cipher, lines, password));
}

QByteArray SaveProfileFile(TBlowfish& cipher, const QStringList& lines, const QString& password,
                           const QString& path) {
    // Such a line would come back as two lines, or cut the text short, and the check would fail
    // for every password: the whole file would be lost.
    if (std::any_of(lines.begin(), lines.end(), HoldsLineBreak))
        throw ProfileFileError(
            ProfileFileProblem::BadEntry,
            QStringLiteral("A profile cannot hold a line break or a NUL character; \"%1\" was "
                           "not changed")
                .arg(path));
    // Only a profile file, or an empty one, is ever replaced.
    const std::optional<QByteArray> existing = ReadProfileFileBytes(path);
    if (existing && !existing->isEmpty())
        ParseProfileFile(*existing, path);
    struct stat owner {};
    const bool keepOwner =
        existing && ::geteuid() == 0 && ::stat(QFile::encodeName(path).constData(), &owner) == 0;

    const QByteArray bytes = ProfileFileBytes(cipher, lines, password);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileError("create", path, file);
    // The temporary file was just created with the umask's permissions; narrow them before the
    // first byte goes in. A file being replaced keeps its permissions (QSaveFile copies them), and
    // its owner and group: root saving a user's file must not take it from the user.
    if (!existing && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw FileError("create", path, file);
    if (keepOwner && ::fchown(file.handle(), owner.st_uid, owner.st_gid) != 0)
        throw SystemError(ProfileFileProblem::WriteFailed, "create", path, errno);
    try {
        WriteAll(file, bytes);
    } catch (const Exception&) {
        throw FileError("write", path, file);
    }
    // commit() flushes the buffer too but ignores a short write there (Qt 6.4), and would put a
    // truncated file in place of the old one: flush here, where a failure can still be seen.
    if (!file.flush() || !file.commit())
        throw FileError("write", path, file);
    return bytes;
}

} // namespace tarrowin
