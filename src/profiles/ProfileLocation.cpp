#include "profiles/ProfileLocation.h"

#include "profiles/ProfileFileError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef TARROWIN_PROFILE_DIR_XDG
#error "TARROWIN_PROFILE_DIR_XDG (0 or 1) comes from the build setting TARROWIN_PROFILE_DIR"
#endif

namespace tarrowin {

namespace {

QString WithSlash(const QString& folder) {
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// Makes folder and its missing parents with mode 0700 (narrowed further by the umask).
void MakeOwnerOnlyPath(const QString& folder) {
    QStringList missing;
    for (QString f = QDir::cleanPath(folder); !QFileInfo::exists(f); f = QFileInfo(f).path())
        missing.prepend(f);
    for (const QString& f : missing) {
        if (::mkdir(QFile::encodeName(f).constData(), S_IRWXU) != 0 && errno != EEXIST) {
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            throw ProfileFileError(ProfileFileProblem::WriteFailed,
                                   QStringLiteral("Cannot create folder \"%1\". %2").arg(f, reason));
        }
    }
}

QString UserName(uid_t uid) {
    if (const passwd* entry = ::getpwuid(uid))
        return QStringLiteral("%1 (%2)").arg(QString::fromLocal8Bit(entry->pw_name), QString::number(uid));
    return QStringLiteral("user %1").arg(uid);
}

ProfileFileError UnsafeFolder(const QString& folder, const QString& why, const QString& remedy) {
    return ProfileFileError(
        ProfileFileProblem::UnsafeFolder,
        QStringLiteral("The data folder \"%1\" is not safe to use: %2. %3").arg(folder, why, remedy));
}

const QString kOwnFolder = QStringLiteral("or set XDG_DATA_HOME to a folder of your own");

// Follows an absolute path component by component as the kernel does, refusing a symbolic link
// owned by neither this user nor root. Returns the path with every link resolved; from the first
// component that does not exist on, the rest is kept as it is.
QString ResolveTrusted(const QString& folder) {
    QStringList pending = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString resolved; // empty: "/"
    for (int links = 0; !pending.isEmpty();) {
        const QString part = pending.takeFirst();
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            resolved.truncate(std::max<qsizetype>(0, resolved.lastIndexOf(QLatin1Char('/'))));
            continue;
        }
        const QString next = resolved + QLatin1Char('/') + part;
        const QByteArray name = QFile::encodeName(next);
        struct stat st {};
        if (::lstat(name.constData(), &st) != 0) {
            pending.prepend(next);
            return pending.join(QLatin1Char('/'));
        }
        if (!S_ISLNK(st.st_mode)) {
            resolved = next;
            continue;
        }
        if (st.st_uid != ::geteuid() && st.st_uid != 0)
            throw UnsafeFolder(folder,
                               QStringLiteral("\"%1\" is a symbolic link owned by %2, who could point it "
                                              "anywhere")
                                   .arg(next, UserName(st.st_uid)),
                               QStringLiteral("Remove the link, ") + kOwnFolder);
        char target[PATH_MAX];
        const ssize_t n = ::readlink(name.constData(), target, sizeof target);
        if (n < 0 || n == sizeof target || ++links > 40)
            throw UnsafeFolder(folder,
                               QStringLiteral("the symbolic link \"%1\" cannot be followed").arg(next),
                               QStringLiteral("Mend the link, ") + kOwnFolder);
        const QString to = QFile::decodeName(QByteArray(target, n));
        if (to.startsWith(QLatin1Char('/')))
            resolved.clear();
        pending = to.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
    }
    return resolved.isEmpty() ? QStringLiteral("/") : resolved;
}

void CheckUserDataFolder(const QString& folder) {
    const QString real = ResolveTrusted(folder);
    struct stat st {};
    if (::stat(QFile::encodeName(real).constData(), &st) != 0)
        return; // made by the first save, the user's own
    if (!S_ISDIR(st.st_mode))
        throw UnsafeFolder(folder, QStringLiteral("it is not a folder"),
                           QStringLiteral("Remove or rename it, ") + kOwnFolder);
    if (st.st_uid != ::geteuid())
        throw UnsafeFolder(folder,
                           QStringLiteral("it is owned by %1, not by you, %2")
                               .arg(UserName(st.st_uid), UserName(::geteuid())),
                           QStringLiteral("Remove or rename it, ") + kOwnFolder);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        throw UnsafeFolder(folder,
                           QStringLiteral("others may write to it (mode %1)")
                               .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0')),
                           QStringLiteral("Make it yours alone (chmod go-w \"%1\")").arg(real));
}

} // namespace

QString AppDirectory() {
    return QCoreApplication::applicationDirPath() + QLatin1Char('/');
}

QString DefaultProfilePath() {
    return ProfileDirectory() + QStringLiteral("knock.klf");
}

QString UserDataProfileDirectory() {
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return WithSlash(QDir::cleanPath(base)) + QStringLiteral("tarrowin/");
}

QString ProfileDirectory() {
    return TARROWIN_PROFILE_DIR_XDG ? UserDataProfileDirectory() : AppDirectory();
}

void PrepareProfileFolder(const QString& path) {
    CheckProfileFolder(path);
    const QString folder = QFileInfo(path).absolutePath();
    if (QDir::cleanPath(folder) == QDir::cleanPath(ProfileDirectory()) && !QFileInfo::exists(folder)) {
        MakeOwnerOnlyPath(folder);
        // Another user may have made it first.
        CheckProfileFolder(path);
    }
}

void CheckProfileFolder(const QString& path) {
    const QString folder = QDir::cleanPath(QFileInfo(path).absolutePath());
    if (folder == QDir::cleanPath(UserDataProfileDirectory()))
        CheckUserDataFolder(folder);
}

} // namespace tarrowin
