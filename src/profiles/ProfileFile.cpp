#include "profiles/ProfileFile.h"

#include "common/Exception.h"
#include "profiles/ProfileFileLock.h"
#include "profiles/ProfileList.h"
#include "profiles/ProfileLocation.h"
#include "profiles/crypto/Base64Coding.h"
#include "profiles/crypto/BlowfishCipher.h"
#include "profiles/crypto/HavalHash.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace tarrowin {

namespace {

// The text of an empty list's file: the check value, CR LF, an empty line, CR LF. Anything this
// short holds no entries and counts as no file at all.
constexpr qsizetype kEmptyListFileLength = 36;
constexpr qsizetype kCheckValueLength = 32;

// Whether the bytes are ASCII: such a file has no byte-order mark, and its bytes are its text in
// every encoding the system's locale may have.
bool IsAscii(QByteArrayView bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The text of a file that is not plain ASCII: after a byte-order mark in its encoding, otherwise
// in the system's code page, which here is the locale's encoding (UTF-8 on Linux).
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
    QStringDecoder decoder(QStringConverter::System, QStringConverter::Flag::Stateless);
    return decoder.decode(bytes);
}

// Which ASCII characters may appear in each line of a profile file.
struct CharacterClass {
    std::array<bool, 128> member{};
    constexpr CharacterClass(std::string_view characters) {
        for (char c : characters)
            member[static_cast<unsigned char>(c)] = true;
    }
    bool all(QStringView text) const {
        return std::all_of(text.begin(), text.end(),
                           [this](QChar c) { return c.unicode() < 0x80 && member[c.unicode()]; });
    }
    bool all(QByteArrayView text) const {
        return std::all_of(text.begin(), text.end(), [this](char c) {
            return static_cast<unsigned char>(c) < 0x80 && member[static_cast<unsigned char>(c)];
        });
    }
};
constexpr CharacterClass kLowerHex("0123456789abcdef");
constexpr CharacterClass kBase64("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=");

// The shape of a profile file: the check value, then Base64 lines.
template <typename View> bool HasProfileShape(const QList<View>& lines) {
    if (lines.isEmpty())
        return true;
    if (lines.first().size() != kCheckValueLength || !kLowerHex.all(lines.first()))
        return false;
    return std::all_of(lines.begin() + 1, lines.end(), [](View line) { return kBase64.all(line); });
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

// The check value of a text given in pieces: MD5 over one byte per UTF-16 code unit (the unit if
// below 0x80, otherwise '?'), taken through a small buffer rather than a byte copy of the whole text.
class CheckValueHash {
public:
    void add(QStringView text) {
        const char16_t* units = text.utf16();
        for (qsizetype left = text.size(); left > 0;) {
            if (used_ == kBufferSize)
                flush();
            const qsizetype n = std::min(left, kBufferSize - used_);
            for (qsizetype i = 0; i < n; ++i)
                buffer_[used_ + i] = units[i] < 0x80 ? static_cast<char>(units[i]) : '?';
            used_ += n;
            units += n;
            left -= n;
        }
    }
    // 32 lower-case hexadecimal digits.
    QString result() {
        flush();
        return QString::fromLatin1(md5_.result().toHex());
    }

private:
    void flush() {
        md5_.addData(QByteArrayView(buffer_, used_));
        used_ = 0;
    }
    static constexpr qsizetype kBufferSize = 16384;
    QCryptographicHash md5_{QCryptographicHash::Md5};
    char buffer_[kBufferSize];
    qsizetype used_ = 0;
};

// The length of the text of lines: each line and its CR LF.
template <typename Line> qsizetype ProfileTextLength(const QList<Line>& lines) {
    qsizetype length = 0;
    for (const Line& line : lines)
        length += line.size() + 2;
    return length;
}

// Writes text as the cipher takes it: UTF-16 code units, low byte first.
std::uint8_t* PutUtf16Le(QStringView text, std::uint8_t* out) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, text.utf16(), static_cast<std::size_t>(2 * text.size()));
        return out + 2 * text.size();
    }
    for (QChar c : text) {
        *out++ = static_cast<std::uint8_t>(c.unicode() & 0xFF);
        *out++ = static_cast<std::uint8_t>(c.unicode() >> 8);
    }
    return out;
}

// The cipher bytes of a file that a write of other lines may keep: their first bytes encrypt the
// text of `lines` (each line and CR LF), with the key the write uses, from the cipher's initial
// vector. More bytes may follow (an odd last byte), never fewer.
struct KeptCipherBytes {
    const QByteArray& bytes;
    const QStringList& lines;
};

// The file of lines: the check value, CR LF, the Base64 of the encrypted text, CR LF. The text is
// encrypted in place, so no plain copy of it outlives this call. In 8-bit CFB the cipher bytes of
// the lines that begin both lists are the same, so those are taken from `kept` when given, and
// only the text after them is encrypted: an Add encrypts one line, not the whole list.
QByteArray ProfileFileBytes(TBlowfish& cipher, const QStringList& lines, const QString& password,
                            const KeptCipherBytes* kept = nullptr) {
    cipher.InitStr(password, THaval::Class());
    CheckValueHash hash;
    for (const QString& line : lines) {
        hash.add(line);
        hash.add(u"\r\n");
    }
    const QByteArray checkValue = hash.result().toLatin1();

    qsizetype same = 0;
    std::size_t keptSize = 0;
    if (kept) {
        for (; same < lines.size() && same < kept->lines.size() && lines[same] == kept->lines[same]; ++same)
            keptSize += static_cast<std::size_t>(2 * (lines[same].size() + 2));
    }
    const auto size = static_cast<std::size_t>(2 * ProfileTextLength(lines));
    const auto text = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    if (keptSize > 0)
        std::memcpy(text.get(), kept->bytes.constData(), keptSize);
    std::uint8_t* out = text.get() + keptSize;
    for (qsizetype i = same; i < lines.size(); ++i) {
        out = PutUtf16Le(lines[i], out);
        out = PutUtf16Le(u"\r\n", out);
    }
    cipher.ResumeCFB8bit(text.get(), keptSize);
    cipher.EncryptCFB8bit(text.get() + keptSize, text.get() + keptSize, size - keptSize);

    const auto encodedSize = Base64TextLength(static_cast<qsizetype>(size));
    QByteArray bytes(checkValue.size() + 2 + encodedSize + 2, Qt::Uninitialized);
    char* at = std::copy(checkValue.begin(), checkValue.end(), bytes.data());
    at = std::copy_n("\r\n", 2, at);
    Base64EncodeTo(text.get(), static_cast<qsizetype>(size), at);
    std::copy_n("\r\n", 2, at + encodedSize);
    return bytes;
}

QByteArray Latin1(QStringView text) {
    return text.toLatin1();
}
QByteArray Latin1(QByteArrayView text) {
    return text.toByteArray();
}

// The parse of a file's text, as 8-bit or as UTF-16 units. takeRest(start) gives the text from
// start on as bytes; it is called last, so it may take the storage the views look into.
template <typename View, typename TakeRest>
std::optional<TProfileFileContent> ParseProfileText(View text, const QString& path, TakeRest takeRest) {
    const QList<View> lines = SplitProfileTextViews(text);
    // A text that U+0000 cuts to nothing (a file of zero bytes, UTF-16 without its mark) is no
    // empty profile file.
    if (!HasProfileShape(lines) || (lines.isEmpty() && !text.isEmpty()))
        throw NotProfileFile(path);
    if (ProfileTextLength(lines) <= kEmptyListFileLength)
        return std::nullopt;

    // Both are ASCII, as the shape says.
    TProfileFileContent content;
    content.CheckValue = QString::fromLatin1(Latin1(lines.first()));
    // The cipher text is the further lines, each followed by CR LF. In a file written as it should
    // be, that is the rest of the text as it stands, taken in one piece.
    const QList<View> rest = lines.sliced(1);
    const qsizetype restStart = rest.isEmpty() ? text.size() : rest.first().data() - text.data();
    const auto followedByCrLf = [&](View line) {
        const qsizetype end = line.data() + line.size() - text.data();
        return end + 2 <= text.size() && text[end] == '\r' && text[end + 1] == '\n';
    };
    const bool restAsWritten = ProfileTextLength(rest) == text.size() - restStart &&
                               std::all_of(rest.begin(), rest.end(), followedByCrLf);
    if (restAsWritten) {
        content.CipherText = takeRest(restStart);
    } else {
        content.CipherText.reserve(ProfileTextLength(rest));
        for (View line : rest) {
            content.CipherText += Latin1(line);
            content.CipherText += "\r\n";
        }
    }
    return content;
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
    return ProfileDirectory() + QStringLiteral("knock.klf");
}

QString HashTextMd5(const QString& text) {
    CheckValueHash hash;
    hash.add(text);
    return hash.result();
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

namespace {

// A file as this program writes it is ASCII, and is parsed as it stands; takeRest(start) gives its
// bytes from start on.
template <typename TakeRest>
std::optional<TProfileFileContent> ParseFileBytes(const QByteArray& bytes, const QString& path,
                                                  TakeRest takeRest) {
    if (IsAscii(bytes))
        return ParseProfileText(QByteArrayView(bytes), path, takeRest);
    const QString text = DecodeFileText(bytes);
    return ParseProfileText(QStringView(text), path,
                            [&text](qsizetype start) { return QStringView(text).sliced(start).toLatin1(); });
}

} // namespace

std::optional<TProfileFileContent> ParseProfileFile(const QByteArray& bytes, const QString& path) {
    return ParseFileBytes(bytes, path, [&bytes](qsizetype start) { return bytes.sliced(start); });
}

std::optional<TProfileFileContent> ParseProfileFile(QByteArray&& bytes, const QString& path) {
    // The cipher text is cut from the bytes in place.
    return ParseFileBytes(bytes, path, [&bytes](qsizetype start) {
        QByteArray rest = std::move(bytes);
        rest.remove(0, start);
        return rest;
    });
}

std::optional<TProfileFileContent> LoadProfileFile(const QString& path) {
    std::optional<QByteArray> bytes = ReadProfileFileBytes(path);
    if (!bytes)
        return std::nullopt;
    return ParseProfileFile(std::move(*bytes), path);
}

std::optional<QStringList> UnlockProfileContent(TBlowfish& cipher, const TProfileFileContent& content,
                                                const QString& password, bool* asWritten) {
    cipher.InitStr(password, THaval::Class());
    return UnlockProfileContentWithKey(cipher, content, asWritten);
}

std::optional<QStringList> UnlockProfileContentWithKey(TBlowfish& keyedCipher,
                                                       const TProfileFileContent& content, bool* asWritten) {
    keyedCipher.Reset();
    const QString text = keyedCipher.DecryptString(QByteArrayView(content.CipherText));
    const QList<QStringView> views = SplitProfileTextViews(text);
    QStringList lines;
    lines.reserve(views.size());
    for (QStringView view : views)
        lines.append(view.toString());
    if (!ProfileLinesMatch(lines, content.CheckValue))
        return std::nullopt;
    // Every line break is one or two units and only CR LF is two, so with no NUL cutting the text
    // short, a text as long as the lines with CR LF after each is exactly those lines so written.
    if (asWritten)
        *asWritten = text.size() == ProfileTextLength(views) && !text.contains(QChar(u'\0'));
    return lines;
}

bool ProfileLinesMatch(const QStringList& lines, const QString& checkValue) {
    // The text of the lines is hashed as it would be joined, without joining it.
    CheckValueHash hash;
    for (const QString& line : lines) {
        hash.add(line);
        hash.add(u"\r\n");
    }
    return hash.result() == checkValue;
}

void WriteProfileFile(QIODevice& device, TBlowfish& cipher, const QStringList& lines,
                      const QString& password) {
    WriteAll(device, ProfileFileBytes(cipher, lines, password));
}

QByteArray SaveProfileFile(TBlowfish& cipher, const QStringList& lines, const QString& password,
                           const QString& path) {
    return SaveProfileFile(cipher, lines, password, path, ReadProfileFileBytes(path));
}

QByteArray SaveProfileFile(TBlowfish& cipher, const QStringList& lines, const QString& password,
                           const QString& path, const std::optional<QByteArray>& existing,
                           const QStringList* existingLines) {
    // Such a line would come back as two lines, or cut the text short, and the check would fail
    // for every password: the whole file would be lost.
    if (std::any_of(lines.begin(), lines.end(), HoldsLineBreak))
        throw ProfileFileError(
            ProfileFileProblem::BadEntry,
            QStringLiteral("A profile cannot hold a line break or a NUL character; \"%1\" was "
                           "not changed")
                .arg(path));
    // A file the reader refuses would put every profile in it out of reach.
    if (const qint64 size = ProfileFileSize(ProfileTextLength(lines)); size > kMaxProfileFileSize)
        throw ProfileFileError(
            ProfileFileProblem::TooLarge,
            QStringLiteral("\"%1\" was not changed: it would grow to %2 bytes, and a profile file holds at "
                           "most %3 bytes (%4 MiB). Remove profiles, or keep some in another file")
                .arg(path, QString::number(size), QString::number(kMaxProfileFileSize),
                     QString::number(kMaxProfileFileSize >> 20)));
    // Only a profile file, or an empty one, is ever replaced.
    std::optional<TProfileFileContent> content;
    if (existing && !existing->isEmpty())
        content = ParseProfileFile(*existing, path);
    // The file's cipher bytes, decoded as its unlock decodes them. Lines that cannot match them
    // are no reason to read past their end.
    const QByteArray existingCipher =
        content && existingLines ? Base64Decode(content->CipherText) : QByteArray();
    std::optional<KeptCipherBytes> kept;
    if (content && existingLines && existingCipher.size() >= 2 * ProfileTextLength(*existingLines))
        kept.emplace(KeptCipherBytes{existingCipher, *existingLines});
    struct stat owner {};
    const bool keepOwner =
        existing && ::geteuid() == 0 && ::stat(QFile::encodeName(path).constData(), &owner) == 0;

    const QByteArray bytes = ProfileFileBytes(cipher, lines, password, kept ? &*kept : nullptr);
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

void RemoveLeftoverSaveFiles(const QString& path) {
    constexpr qint64 kLeftOverSeconds = 60;
    const QFileInfo target(ProfileTargetPath(path));
    const QString prefix = target.fileName() + QLatin1Char('.');
    const auto leftOverName = [&prefix](const QString& name) {
        return name.size() == prefix.size() + 6 && name.startsWith(prefix) &&
               std::all_of(name.begin() + prefix.size(), name.end(), [](QChar c) {
                   return c.unicode() < 0x80 && std::isalnum(static_cast<unsigned char>(c.unicode()));
               });
    };
    const qint64 now = static_cast<qint64>(std::time(nullptr));
    QDirIterator entries(target.absolutePath(), QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    while (entries.hasNext()) {
        const QString file = entries.next();
        if (!leftOverName(entries.fileName()))
            continue;
        struct stat st {};
        const QByteArray name = QFile::encodeName(file);
        if (::lstat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        if (std::abs(now - static_cast<qint64>(st.st_mtim.tv_sec)) >= kLeftOverSeconds)
            ::unlink(name.constData());
    }
}

} // namespace tarrowin
