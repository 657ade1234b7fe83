#include "profiles/ProfileFile.h"

#include "common/Exception.h"
#include "profiles/ProfileList.h"
#include "profiles/ProfileLocation.h"
#include "profiles/crypto/BlowfishCipher.h"
#include "profiles/crypto/HavalHash.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

namespace tarrowin {

namespace {

// The text of an empty list's file: the check value, CR LF, an empty line, CR LF. Anything this
// short holds no entries and counts as no file at all.
constexpr qsizetype kEmptyListFileLength = 36;

QString DecodeFileText(const QByteArray& bytes) {
    struct Mark {
        QByteArrayView bytes;
        QStringConverter::Encoding encoding;
    };
    static const Mark marks[] = {
        {"\xEF\xBB\xBF", QStringConverter::Utf8},
        {"\xFF\xFE", QStringConverter::Utf16LE},
        {"\xFE\xFF", QStringConverter::Utf16BE},
    };
    for (const Mark& mark : marks) {
        if (bytes.startsWith(mark.bytes)) {
            QStringDecoder decoder(mark.encoding, QStringConverter::Flag::Stateless);
            return decoder.decode(QByteArrayView(bytes).sliced(mark.bytes.size()));
        }
    }
    // No byte-order mark: the bytes are in the system's code page, which here is the locale's
    // encoding (UTF-8 on Linux).
    QStringDecoder decoder(QStringConverter::System, QStringConverter::Flag::Stateless);
    return decoder.decode(bytes);
}

// The error of a file operation, as the user is shown it.
Exception FileError(const char* what, const QString& path, const QFileDevice& file) {
    return Exception(QStringLiteral("Cannot %1 file \"%2\". %3").arg(QLatin1String(what), path, file.errorString()));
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
    QByteArray bytes(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        bytes[i] = unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

std::optional<TProfileFileContent> LoadProfileFile(const QString& path) {
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw FileError("open", path, file);
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileError("read", path, file);

    QStringList lines = SplitProfileText(DecodeFileText(bytes));
    if (ProfileText(lines).size() <= kEmptyListFileLength)
        return std::nullopt;

    TProfileFileContent content;
    content.CheckValue = lines.takeFirst();
    content.CipherText = ProfileText(lines);
    return content;
}

QString DecryptProfileText(TBlowfish& cipher, const QString& cipherText, const QString& password) {
    cipher.InitStr(password, THaval::Class());
    return cipher.DecryptString(cipherText);
}

bool ProfileLinesMatch(const QStringList& lines, const QString& checkValue) {
    return HashTextMd5(ProfileText(lines)) == checkValue;
}

bool ProfilePasswordMatches(const QString& decryptedText, const QString& checkValue) {
    return ProfileLinesMatch(SplitProfileText(decryptedText), checkValue);
}

void WriteProfileFile(QIODevice& device, TBlowfish& cipher, const QStringList& lines, const QString& password) {
    cipher.InitStr(password, THaval::Class());
    const QString text = ProfileText(lines);
    QByteArray bytes = HashTextMd5(text).toLatin1();
    bytes += "\r\n";
    bytes += cipher.EncryptString(text).toLatin1();
    bytes += "\r\n";
    WriteAll(device, bytes);
}

void SaveProfileFile(TBlowfish& cipher, const QStringList& lines, const QString& password, const QString& path) {
    PrepareProfileFolder(path);
    const bool replacing = QFileInfo::exists(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileError("create", path, file);
    // The temporary file was just created with the umask's permissions; narrow them before the
    // first byte goes in. A file being replaced keeps its permissions (QSaveFile copies them).
    if (!replacing && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw FileError("create", path, file);
    try {
        WriteProfileFile(file, cipher, lines, password);
    } catch (const Exception&) {
        throw FileError("write", path, file);
    }
    // commit() flushes the buffer too but ignores a short write there (Qt 6.4), and would put a
    // truncated file in place of the old one: flush here, where a failure can still be seen.
    if (!file.flush() || !file.commit())
        throw FileError("write", path, file);
}

} // namespace tarrowin
