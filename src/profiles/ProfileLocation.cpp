#include "profiles/ProfileLocation.h"

#include "common/Exception.h"
#include "profiles/ProfileFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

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

} // namespace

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
    const QString folder = QFileInfo(path).absolutePath();
    if (QDir::cleanPath(folder) == QDir::cleanPath(ProfileDirectory()) && !QFileInfo::exists(folder))
        MakeOwnerOnlyPath(folder);
}

} // namespace tarrowin
