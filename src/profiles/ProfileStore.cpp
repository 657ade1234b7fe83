#include "profiles/ProfileStore.h"

#include "profiles/ProfileFileLock.h"
#include "profiles/ProfileLocation.h"

#include <QCryptographicHash>
#include <QHash>

#include <optional>

namespace tarrowin {

namespace {

// Tells whether the file changed since it was last read or written (by this program or another);
// nothing here is against an attacker, who could write the file at will. BLAKE2b hashes a large
// file in under half the time SHA-256 takes, and runs at every unlock.
std::optional<QByteArray> Digest(const std::optional<QByteArray>& bytes) {
    if (!bytes)
        return std::nullopt;
    return QCryptographicHash::hash(*bytes, QCryptographicHash::Blake2b_256);
}

ProfileFileError ChangedElsewhere(const QString& path, const char* why) {
    return ProfileFileError(ProfileFileProblem::Changed,
                            QStringLiteral("\"%1\" was changed by another program %2; nothing was written")
                                .arg(path, QLatin1String(why)));
}

} // namespace

QList<bool> ApplyProfileChanges(QStringList& lines, const QList<ProfileChange>& changes) {
    QList<bool> applied;
    applied.reserve(changes.size());
    // How often each line is there, counted once when a change first asks whether a line is new:
    // searching the list for each line would make a large import quadratic.
    std::optional<QHash<QString, qsizetype>> counts;
    for (const ProfileChange& change : changes) {
        bool done = true;
        switch (change.kind) {
        case ProfileChange::Kind::AppendNew:
            if (!counts) {
                counts.emplace();
                counts->reserve(lines.size() + changes.size());
                for (const QString& line : std::as_const(lines))
                    ++(*counts)[line];
            }
            if (counts->value(change.line) > 0) {
                done = false;
                break;
            }
            [[fallthrough]];
        case ProfileChange::Kind::Append:
            lines.append(change.line);
            if (counts)
                ++(*counts)[change.line];
            break;
        case ProfileChange::Kind::Remove:
            done = lines.removeOne(change.line);
            if (done && counts)
                --(*counts)[change.line];
            break;
        }
        applied.append(done);
    }
    return applied;
}

bool ProfileStore::load(const QString& path) {
    clear();
    path_ = path;
    CheckProfileFolder(path);
    std::optional<QByteArray> bytes = ReadProfileFileBytes(path);
    seen_ = Digest(bytes);
    loaded_ = bytes ? ParseProfileFile(std::move(*bytes), path) : std::nullopt;
    return loaded_.has_value();
}

bool ProfileStore::unlock(const QString& password) {
    if (!loaded_)
        return false;
    bool asWritten = false;
    std::optional<QStringList> lines = UnlockProfileContent(cipher_, *loaded_, password, &asWritten);
    if (!lines)
        return false;
    lines_ = std::move(*lines);
    asWritten_ = asWritten;
    password_ = password;
    bound_ = true;
    loaded_.reset();
    return true;
}

void ProfileStore::bindNew(const QString& password) {
    lines_.clear();
    asWritten_ = false;
    password_ = password;
    bound_ = true;
    loaded_.reset();
}

void ProfileStore::clear() {
    bound_ = false;
    path_.clear();
    password_.fill(QChar(0xFF));
    password_.clear();
    lines_.clear();
    asWritten_ = false;
    seen_.reset();
    loaded_.reset();
}

QList<bool> ProfileStore::commit(const QList<ProfileChange>& changes) {
    if (!bound_)
        throw Exception(QStringLiteral("No profile file is bound"));
    const ProfileFileLock lock(path_);
    RemoveLeftoverSaveFiles(path_);
    const std::optional<QByteArray> current = ReadProfileFileBytes(path_);
    // A file that is gone takes this store's list again; one that changed gives its own.
    QStringList lines = lines_;
    // What the file holds, when known to be exactly those lines as a save writes them.
    QStringList theirs;
    const QStringList* written = asWritten_ ? &lines_ : nullptr;
    std::optional<QByteArray> digest = Digest(current);
    if (current && digest != seen_) {
        written = nullptr;
        const std::optional<TProfileFileContent> content = ParseProfileFile(*current, path_);
        if (content) {
            bool asWritten = false;
            std::optional<QStringList> unlocked =
                UnlockProfileContent(cipher_, *content, password_, &asWritten);
            if (!unlocked)
                throw ChangedElsewhere(path_, "and no longer unlocks with this password");
            theirs = std::move(*unlocked);
            lines = theirs;
            if (asWritten)
                written = &theirs;
        } else {
            lines.clear();
        }
    }
    QList<bool> applied = ApplyProfileChanges(lines, changes);
    // A file that holds the list already, as a save would write it, is left as it is.
    if (current && written && !applied.contains(true)) {
        seen_ = std::move(digest);
    } else {
        seen_ = Digest(SaveProfileFile(cipher_, lines, password_, path_, current, written));
    }
    lines_ = std::move(lines);
    asWritten_ = true;
    return applied;
}

void ProfileStore::append(const QStringList& newLines) {
    QList<ProfileChange> changes;
    changes.reserve(newLines.size());
    for (const QString& line : newLines)
        changes.append(ProfileChange::Append(line));
    commit(changes);
}

void ProfileStore::replace(const QStringList& newLines) {
    if (!bound_)
        throw Exception(QStringLiteral("No profile file is bound"));
    const ProfileFileLock lock(path_);
    RemoveLeftoverSaveFiles(path_);
    const std::optional<QByteArray> current = ReadProfileFileBytes(path_);
    if (Digest(current) != seen_)
        throw ChangedElsewhere(path_, "meanwhile");
    seen_ =
        Digest(SaveProfileFile(cipher_, newLines, password_, path_, current, asWritten_ ? &lines_ : nullptr));
    lines_ = newLines;
    asWritten_ = true;
}

} // namespace tarrowin
