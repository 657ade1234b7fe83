#include "profiles/ProfileStore.h"

#include "profiles/ProfileFileLock.h"
#include "profiles/ProfileList.h"
#include "profiles/ProfileLocation.h"

#include <nettle/sha2.h>

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace tarrowin {

namespace {

// Tells whether the file changed since it was last read or written (by this program or another);
// nothing here is against an attacker, who could write the file at will. A digest rather than the
// bytes themselves, so that a large file is not held twice; Nettle's SHA-256 (with the processor's
// SHA instructions where there are some) runs at every unlock.
std::optional<std::string> Digest(const std::optional<std::string>& bytes) {
    if (!bytes)
        return std::nullopt;
    std::string digest(SHA256_DIGEST_SIZE, '\0');
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, bytes->size(), reinterpret_cast<const std::uint8_t*>(bytes->data()));
    sha256_digest(&ctx, SHA256_DIGEST_SIZE, reinterpret_cast<std::uint8_t*>(digest.data()));
    return digest;
}

ProfileFileError ChangedElsewhere(const std::u16string& path, const char* why) {
    return ProfileFileError(ProfileFileProblem::Changed, u"\"" + path +
                                                             u"\" was changed by another program " +
                                                             Latin1(why) + u"; nothing was written");
}

} // namespace

std::vector<bool> ApplyProfileChanges(TextList& lines, const std::vector<ProfileChange>& changes) {
    std::vector<bool> applied;
    applied.reserve(changes.size());
    // How often each line is there, counted once when a change first asks whether a line is new:
    // searching the list for each line would make a large import quadratic.
    std::optional<std::unordered_map<std::u16string, std::size_t>> counts;
    for (const ProfileChange& change : changes) {
        bool done = true;
        switch (change.kind) {
        case ProfileChange::Kind::AppendNew:
            if (!counts) {
                counts.emplace();
                counts->reserve(lines.size() + changes.size());
                for (const std::u16string& line : lines)
                    ++(*counts)[line];
            }
            if (const auto found = counts->find(change.line); found != counts->end() && found->second > 0) {
                done = false;
                break;
            }
            [[fallthrough]];
        case ProfileChange::Kind::Append:
            lines.push_back(change.line);
            if (counts)
                ++(*counts)[change.line];
            break;
        case ProfileChange::Kind::Remove:
            if (const auto found = std::find(lines.begin(), lines.end(), change.line); found != lines.end())
                lines.erase(found);
            else
                done = false;
            if (done && counts)
                --(*counts)[change.line];
            break;
        case ProfileChange::Kind::Edit: {
            const auto found = std::find_if(lines.begin(), lines.end(), [&change](const std::u16string& line) {
                return ProfileEntryName(line) == change.line;
            });
            std::optional<std::u16string> edited;
            if (found != lines.end())
                edited = change.edit(*found);
            done = edited && *edited != *found;
            if (done) {
                if (counts) {
                    --(*counts)[*found];
                    ++(*counts)[*edited];
                }
                WipeText(*found);
                *found = std::move(*edited);
            }
            break;
        }
        }
        applied.push_back(done);
    }
    return applied;
}

bool ProfileStore::load(std::u16string_view path) {
    clear();
    path_ = path;
    CheckProfileFolder(path);
    std::optional<std::string> bytes = ReadProfileFileBytes(path);
    seen_ = Digest(bytes);
    loaded_ = bytes ? ParseProfileFile(std::move(*bytes), path) : std::nullopt;
    return loaded_.has_value();
}

bool ProfileStore::unlock(std::u16string_view password) {
    if (!loaded_)
        return false;
    // What load() read goes once it unlocks: the store's token takes its cipher text.
    std::optional<DecodedProfile> decoded = ProfileCodec::DecodeTaking(cipher_, *loaded_, password);
    if (!decoded)
        return false;
    kept_ = std::move(decoded->kept);
    setLines(std::move(decoded->lines));
    password_ = SecretText(password);
    bound_ = true;
    loaded_.reset();
    return true;
}

void ProfileStore::bindNew(std::u16string_view password) {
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

void ProfileStore::setLines(TextList lines) {
    TextList old = std::exchange(lines_, std::move(lines));
    WipeTexts(old);
}

void ProfileStore::write(TextList lines, const std::optional<std::string>& current,
                         const ProfileCipherToken* kept, const TextList* keptLines) {
    CheckProfileSave(lines, path_, current);
    ProfileCodec::Encoded encoded = ProfileCodec::Encode(cipher_, lines, password_.view(), kept, keptLines);
    WriteProfileFileBytes(path_, encoded.bytes, current.has_value());
    seen_ = Digest(encoded.bytes);
    kept_ = std::move(encoded.kept);
    setLines(std::move(lines));
}

std::vector<bool> ProfileStore::commit(const std::vector<ProfileChange>& changes) {
    if (!bound_)
        throw Exception(u"No profile file is bound");
    const ProfileFileLock lock(path_);
    RemoveLeftoverSaveFiles(path_);
    const std::optional<std::string> current = ReadProfileFileBytes(path_);
    // A file that is gone takes this store's list again; one that changed gives its own.
    TextList lines = lines_;
    // What the file holds, when known to be exactly those lines as a save writes them.
    std::optional<ProfileCipherToken> theirs;
    TextList theirLines;
    // Copies of plain profile text: wiped on every way out, an error included.
    struct Wiped {
        TextList& texts;
        ~Wiped() { WipeTexts(texts); }
    } wiped{lines}, wipedTheirs{theirLines};
    const ProfileCipherToken* kept = kept_ ? &*kept_ : nullptr;
    const TextList* keptLines = &lines_;
    std::optional<std::string> digest = Digest(current);
    if (current && digest != seen_) {
        kept = nullptr;
        const std::optional<TProfileFileContent> content = ParseProfileFile(*current, path_);
        if (content) {
            std::optional<DecodedProfile> unlocked =
                ProfileCodec::Decode(cipher_, *content, password_.view());
            if (!unlocked)
                throw ChangedElsewhere(path_, "and no longer unlocks with this password");
            WipeTexts(lines);
            lines = std::move(unlocked->lines);
            theirs = std::move(unlocked->kept);
            if (theirs) {
                kept = &*theirs;
                theirLines = lines;
                keptLines = &theirLines;
            }
        } else {
            WipeTexts(lines);
        }
    }
    std::vector<bool> applied = ApplyProfileChanges(lines, changes);
    // A file that holds the list already, as a save would write it, is left as it is.
    if (current && kept && std::find(applied.begin(), applied.end(), true) == applied.end()) {
        seen_ = std::move(digest);
        if (theirs)
            kept_ = std::move(theirs);
        setLines(std::move(lines));
    } else {
        write(std::move(lines), current, kept, keptLines);
    }
    return applied;
}

void ProfileStore::append(const TextList& newLines) {
    std::vector<ProfileChange> changes;
    changes.reserve(newLines.size());
    for (const std::u16string& line : newLines)
        changes.push_back(ProfileChange::Append(line));
    commit(changes);
}

void ProfileStore::replace(const TextList& newLines) {
    if (!bound_)
        throw Exception(u"No profile file is bound");
    const ProfileFileLock lock(path_);
    RemoveLeftoverSaveFiles(path_);
    const std::optional<std::string> current = ReadProfileFileBytes(path_);
    if (Digest(current) != seen_)
        throw ChangedElsewhere(path_, "meanwhile");
    write(newLines, current, kept_ ? &*kept_ : nullptr, &lines_);
}

} // namespace tarrowin
