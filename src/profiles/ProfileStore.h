#pragma once

#include "common/Secret.h"
#include "profiles/ProfileFile.h"
#include "profiles/crypto/BlowfishCipher.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrowin {

// One change to a profile list. It is applied to what the file holds when it is written, so that
// a change made elsewhere in the meantime is kept.
struct ProfileChange {
    enum class Kind { Append, AppendNew, Remove, Edit };
    using EditFunction = std::function<std::optional<std::u16string>(const std::u16string& line)>;
    Kind kind;
    std::u16string line; // for Edit: the entry's name
    EditFunction edit = {};

    static ProfileChange Append(std::u16string line) { return {Kind::Append, std::move(line)}; }
    // Appends the line unless an equal line is there already.
    static ProfileChange AppendNew(std::u16string line) { return {Kind::AppendNew, std::move(line)}; }
    // Removes the first line equal to this one; nothing when there is none.
    static ProfileChange Remove(std::u16string line) { return {Kind::Remove, std::move(line)}; }
    // Replaces the first entry of that name by what edit makes of it, when it makes another line;
    // nothing when there is no such entry. edit sees the line as the file holds it under the lock.
    static ProfileChange EditNamed(std::u16string name, EditFunction edit) {
        return {Kind::Edit, std::move(name), std::move(edit)};
    }
};

// Applies the changes in order, in time linear in the size of both lists. Tells for each change
// whether it took effect (an AppendNew of a line already there, a Remove of a line not there, or an
// Edit that found no entry or changed nothing, does not).
std::vector<bool> ApplyProfileChanges(TextList& lines, const std::vector<ProfileChange>& changes);

// The one owner of a profile file: reads it, unlocks it with a password, and writes changes to it.
// Every write holds an exclusive lock (ProfileFileLock: the kernel's lock on "<name>.lock" beside
// the profile file, which holds nothing) from the read that the change is based on until the new
// file is in place; under it, the save files that killed writes left are removed. Errors are
// ProfileFileError.
class ProfileStore {
public:
    ProfileStore() = default;
    ~ProfileStore() { clear(); }
    ProfileStore(const ProfileStore&) = delete;
    ProfileStore& operator=(const ProfileStore&) = delete;

    // Reads the file at path as it is now (no lock) and drops any earlier binding. True when the
    // file holds entries, so that a password is needed; false when there is no file or it holds
    // none. Throws when the file cannot be read, is not a profile file, or lies in a data folder
    // that is not the user's own (CheckProfileFolder).
    bool load(std::u16string_view path);
    // Tries a password on what load() read. True when it unlocks: the store is then bound to the
    // file with a copy of that password in its own SecretText, and lines() holds its entries.
    bool unlock(std::u16string_view password);
    // Binds the store to the file load() read, with a new password and no entries, for a list
    // that is to be written there (a new file, or one the user chose to replace).
    void bindNew(std::u16string_view password);
    // Drops the binding; the password and the lines are wiped, and so is the cipher's key.
    void clear();

    bool isBound() const { return bound_; }
    // Both empty while nothing is bound.
    const std::u16string& path() const { return bound_ ? path_ : empty_; }
    const SecretText& password() const { return password_; }
    // The list as last read or written.
    const TextList& lines() const { return lines_; }

    // Under the lock: when the file changed since this store last read or wrote it, reads it
    // again and unlocks it with the bound password (throws Changed when that fails: nothing is
    // written); applies the changes to that content; writes it, unless no change took effect on a
    // file that holds the list as a save writes it. lines() then holds the new list.
    // Tells for each change whether it took effect (see ApplyProfileChanges).
    std::vector<bool> commit(const std::vector<ProfileChange>& changes);
    void append(const std::u16string& line) { commit({ProfileChange::Append(line)}); }
    void append(const TextList& newLines);
    void remove(const std::u16string& line) { commit({ProfileChange::Remove(line)}); }
    // Under the lock: writes `newLines` as the whole list, but only while the file is as this
    // store last saw it (throws Changed otherwise: nothing is written).
    void replace(const TextList& newLines);

private:
    // The list from now on; the text of the one it replaces is wiped where nothing else holds it.
    void setLines(TextList lines);
    // Writes lines over the file that holds current (read under the lock) and notes what it wrote;
    // kept, when set, is what the file holds: keptLines as a save writes them.
    void write(TextList lines, const std::optional<std::string>& current, const ProfileCipherToken* kept,
               const TextList* keptLines);

    bool bound_ = false;
    std::u16string path_;
    SecretText password_;
    TextList lines_;
    // Set while the file whose digest is seen_ holds exactly lines_ as a save writes them, so that
    // a save may keep its first cipher bytes.
    std::optional<ProfileCipherToken> kept_;
    std::optional<std::string> seen_; // digest of the file as last read or written; nothing: no file
    std::optional<TProfileFileContent> loaded_; // what load() read, for unlock()
    TBlowfish cipher_;
    const std::u16string empty_;
};

} // namespace tarrowin
