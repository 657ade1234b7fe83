// The low-level MD5, deprecated in OpenSSL 3 in favour of EVP: its state is a plain structure that
// lives on the stack here and is wiped, and no provider is loaded for it.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "profiles/ProfileFormat.h"

#include "common/Ascii.h"
#include "common/SecureWipe.h"
#include "profiles/ProfileList.h"
#include "profiles/crypto/Base64Coding.h"

#include <QStringDecoder>

#include <nettle/md5.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace tarrowin {

namespace {

// The text of an empty list's file: the check value, CR LF, an empty line, CR LF. Anything this
// short holds no entries and counts as no file at all.
constexpr qsizetype kEmptyListFileLength = 36;
constexpr qsizetype kCheckValueLength = 32;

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

// The check value of a text given in pieces: MD5 over one byte per UTF-16 code unit (the unit if
// below 0x80, otherwise '?'), taken through a small buffer rather than a byte copy of the whole
// text. The buffer and the digest's state held plain profile text, and are wiped.
class CheckValueHash {
public:
    CheckValueHash() { md5_init(&md5_); }
    CheckValueHash(const CheckValueHash&) = delete;
    CheckValueHash& operator=(const CheckValueHash&) = delete;
    ~CheckValueHash() {
        SecureFill(buffer_, sizeof buffer_, 0);
        SecureFill(&md5_, sizeof md5_, 0);
    }

    void add(QStringView text) {
        while (!text.isEmpty()) {
            if (used_ == kBufferSize)
                flush();
            const qsizetype n = std::min(text.size(), kBufferSize - used_);
            FoldToAscii(std::u16string_view(text.utf16(), static_cast<std::size_t>(n)), buffer_ + used_);
            used_ += n;
            text = text.sliced(n);
        }
    }
    // 32 lower-case hexadecimal digits.
    QString result() {
        flush();
        std::uint8_t digest[MD5_DIGEST_SIZE];
        md5_digest(&md5_, sizeof digest, digest);
        return QString::fromLatin1(QByteArrayView(digest, sizeof digest).toByteArray().toHex());
    }

private:
    void flush() {
        md5_update(&md5_, static_cast<std::size_t>(used_), reinterpret_cast<const std::uint8_t*>(buffer_));
        used_ = 0;
    }
    static constexpr qsizetype kBufferSize = 16384;
    md5_ctx md5_;
    char buffer_[kBufferSize];
    qsizetype used_ = 0;
};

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

// A file as this program writes it is ASCII, and is parsed as it stands; takeRest(start) gives its
// bytes from start on.
template <typename TakeRest>
std::optional<TProfileFileContent> ParseFileBytes(const QByteArray& bytes, const QString& path,
                                                  TakeRest takeRest) {
    if (IsAsciiBytes(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))))
        return ParseProfileText(QByteArrayView(bytes), path, takeRest);
    const QString text = DecodeFileText(bytes);
    return ParseProfileText(QStringView(text), path,
                            [&text](qsizetype start) { return QStringView(text).sliced(start).toLatin1(); });
}

} // namespace

ProfileFileError NotProfileFile(const QString& path, const QString& why) {
    QString message = QStringLiteral("\"%1\" is not a profile file").arg(path);
    if (!why.isEmpty())
        message += QStringLiteral(" (%1)").arg(why);
    return ProfileFileError(ProfileFileProblem::NotProfileFile, message + QLatin1Char('.'));
}

QString TooLargeReason() {
    return QStringLiteral("it is larger than %1 MiB").arg(kMaxProfileFileSize >> 20);
}

QString HashTextMd5(QStringView text) {
    CheckValueHash hash;
    hash.add(text);
    return hash.result();
}

QString ProfileCheckValue(const QStringList& lines) {
    CheckValueHash hash;
    for (const QString& line : lines) {
        hash.add(line);
        hash.add(u"\r\n");
    }
    return hash.result();
}

bool ProfileLinesMatch(const QStringList& lines, const QString& checkValue) {
    return ProfileCheckValue(lines) == checkValue;
}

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

QByteArray JoinProfileFile(const QString& checkValue, const std::uint8_t* cipherBytes, qsizetype size) {
    const QByteArray check = checkValue.toLatin1();
    const qsizetype encodedSize = Base64TextLength(size);
    QByteArray bytes(check.size() + 2 + encodedSize + 2, Qt::Uninitialized);
    char* at = std::copy(check.begin(), check.end(), bytes.data());
    at = std::copy_n("\r\n", 2, at);
    Base64EncodeTo(cipherBytes, size, at);
    std::copy_n("\r\n", 2, at + encodedSize);
    return bytes;
}

} // namespace tarrowin
