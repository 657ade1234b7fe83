#include "profiles/ProfileFileIo.h"

#include "common/Exception.h"
#include "common/FileDescriptor.h"
#include "profiles/ProfileFileError.h"
#include "profiles/ProfileFileLock.h"
#include "profiles/ProfileFormat.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarrowin {

namespace {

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

void CheckRegularAndSize(const struct stat& st, const QString& path) {
    if (!S_ISREG(st.st_mode))
        throw NotProfileFile(path, KindOfFile(st.st_mode));
    if (st.st_size > kMaxProfileFileSize)
        throw NotProfileFile(path, TooLargeReason());
}

} // namespace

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
    const FileDescriptor file(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.isOpen()) {
        if (errno == ENOENT)
            return std::nullopt;
        throw SystemError(ProfileFileProblem::Unreadable, "open", path, errno);
    }
    if (::fstat(file.fd(), &st) != 0)
        throw SystemError(ProfileFileProblem::Unreadable, "read", path, errno);
    CheckRegularAndSize(st, path);

    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.fd(), buffer, sizeof buffer);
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
            throw NotProfileFile(path, TooLargeReason());
    }
    return bytes;
}

void WriteProfileFileBytes(const QString& path, const QByteArray& bytes, bool replacing) {
    struct stat owner {};
    const bool keepOwner =
        replacing && ::geteuid() == 0 && ::stat(QFile::encodeName(path).constData(), &owner) == 0;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileError("create", path, file);
    // The temporary file was just created with the umask's permissions; narrow them before the
    // first byte goes in. A file being replaced keeps its permissions (QSaveFile copies them), and
    // its owner and group: root saving a user's file must not take it from the user.
    if (!replacing && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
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
