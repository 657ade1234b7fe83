#include "profiles/ProfileStore.h"

#include "profiles/ProfileFileLock.h"
#include "profiles/ProfileLocation.h"

#include <QHash>

#include <nettle/sha2.h>

#include <optional>

namespace tarrowin {

namespace {

// Tells whether the file changed since it was last read or written (by this program or another);
// nothing here is against an attacker, who could write the file at will. A digest rather than the
// bytes themselves, so that a large file is not held twice; Nettle's SHA-256 (with the processor's
// SHA instructions where there are some) runs at every unlock.
std::optional<QByteArray> Digest(const std::optional<QByteArray>& bytes) {
    if (!bytes)
        return std::nullopt;
    QByteArray digest(SHA256_DIGEST_SIZE, Qt::Uninitialized);
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, static_cast<std::size_t>(bytes->size()),
                  reinterpret_cast<const std::uint8_t*>(bytes->constData()));
    sha256_digest(&ctx, SHA256_DIGEST_SIZE, reinterpret_cast<std::uint8_t*>(digest.data()));
    return digest;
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

bool ProfileStore::unlock(QAnyStringView password) {
    if (!loaded_)
        return false;
    std::optional<DecodedProfile> decoded = ProfileCodec::Decode(cipher_, *loaded_, password);
    if (!decoded)
        return false;
    kept_ = std::move(decoded->kept);
    setLines(std::move(decoded->lines));
    password_ = SecretText(password);
    bound_ = true;
    loaded_.reset();
    return true;
}

void ProfileStore::bindNew(QAnyStringView password) {
    kept_.reset();
    setLines({});
    password_ = SecretText(password);
    bound_ = true;
    loaded_.reset();
}

void ProfileStore::clear() {
    bound_ = false;
    path_.clear();
    password_.clear();
    // The token holds the same lines: it goes first, so that the list is this store's alone.
    kept_.reset();
    WipeTexts(lines_);
    seen_.reset();
    loaded_.reset();
    cipher_.Burn(); // its key opens the file as the password does
}

void ProfileStore::setLines(QStringList lines) {
    QStringList old = std::exchange(lines_, std::move(lines));
    WipeTexts(old);
}

void ProfileStore::write(const QStringList& lines, const std::optional<QByteArray>& current,
                         const ProfileCipherToken* kept) {
    CheckProfileSave(lines, path_, current);
    ProfileCodec::Encoded encoded = ProfileCodec::Encode(cipher_, lines, password_.view(), kept);
    WriteProfileFileBytes(path_, encoded.bytes, current.has_value());
    seen_ = Digest(encoded.bytes);
    kept_ = std::move(encoded.kept);
    setLines(lines);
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
    std::optional<ProfileCipherToken> theirs;
    const ProfileCipherToken* kept = kept_ ? &*kept_ : nullptr;
    std::optional<QByteArray> digest = Digest(current);
    if (current && digest != seen_) {
        kept = nullptr;
        const std::optional<TProfileFileContent> content = ParseProfileFile(*current, path_);
        if (content) {
            std::optional<DecodedProfile> unlocked =
                ProfileCodec::Decode(cipher_, *content, password_.view());
            if (!unlocked)
                throw ChangedElsewhere(path_, "and no longer unlocks with this password");
            lines = std::move(unlocked->lines);
            theirs = std::move(unlocked->kept);
            if (theirs)
                kept = &*theirs;
        } else {
            lines.clear();
        }
    }
    QList<bool> applied = ApplyProfileChanges(lines, changes);
    // A file that holds the list already, as a save would write it, is left as it is.
    if (current && kept && !applied.contains(true)) {
        seen_ = std::move(digest);
        if (theirs)
            kept_ = std::move(theirs);
        setLines(std::move(lines));
    } else {
        write(lines, current, kept);
    }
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
    write(newLines, current, kept_ ? &*kept_ : nullptr);
}

} // namespace tarrowin
