#include "profiles/ProfileFileIo.h"

#include "common/FileDescriptor.h"
#include "common/Path.h"
#include "common/Text.h"
#include "profiles/ProfileFileError.h"
#include "profiles/ProfileFileLock.h"
#include "profiles/ProfileFormat.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarrowin {

namespace {

std::u16string KindOfFile(mode_t mode) {
    if (S_ISDIR(mode))
        return u"it is a folder";
    if (S_ISFIFO(mode))
        return u"it is a FIFO";
    if (S_ISSOCK(mode))
        return u"it is a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return u"it is a device";
    return u"it is not a regular file";
}

ProfileFileError SystemError(ProfileFileProblem problem, const char* what, std::u16string_view path,
                             int error) {
    return ProfileFileError(problem, u"Cannot " + Latin1(what) + u" file \"" + std::u16string(path) +
                                         u"\". " + Utf16(std::strerror(error)));
}

void CheckRegularAndSize(const struct stat& st, std::u16string_view path) {
    if (!S_ISREG(st.st_mode))
        throw NotProfileFile(path, KindOfFile(st.st_mode));
    if (st.st_size > kMaxProfileFileSize)
        throw NotProfileFile(path, TooLargeReason());
}

// A write's new file is named, until it is renamed over the file, ".<file>.tarrowin-save-" and six
// letters or digits: hidden, and a name no user gives a file, so that removing the ones that killed
// writes left never takes a file of the user's. A long file name is cut to keep it a valid name.
constexpr char kSaveInfix[] = ".tarrowin-save-";
constexpr std::size_t kSaveSuffixLength = 6;
constexpr char kSaveSuffixLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string SaveNamePrefix(const std::string& fileName) {
    constexpr std::size_t kRoom = NAME_MAX - 1 - (sizeof kSaveInfix - 1) - kSaveSuffixLength;
    return '.' + fileName.substr(0, kRoom) + kSaveInfix;
}

bool IsSaveName(std::string_view name, std::string_view prefix) {
    return name.size() == prefix.size() + kSaveSuffixLength && name.starts_with(prefix) &&
           std::all_of(name.begin() + prefix.size(), name.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
           });
}

// Where a write goes.
struct SaveTarget {
    std::u16string path; // the path as given, for messages
    std::string file;    // the file written: symlinks followed
    std::string folder;  // its folder
    std::string prefix;  // the start of a save name in that folder, its folder included
};

SaveTarget TargetOf(std::u16string_view path) {
    const std::u16string file = ProfileTargetPath(path);
    const std::string folder = NativePath(AbsoluteFolder(file));
    return {std::u16string(path), NativePath(file), folder,
            folder + '/' + SaveNamePrefix(NativePath(FileName(file)))};
}

// Whether an unnamed temporary file failed for want of the file system's support (EISDIR: a kernel
// that does not know O_TMPFILE took it for a folder to open).
bool NoUnnamedFiles(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// The content of a new file, on the disk, with the permissions (and, as root, the owner and group)
// of the file it replaces, or readable and writable by its owner alone, before the first byte.
void Fill(int fd, const std::string& bytes, const SaveTarget& target, const std::optional<struct stat>& old) {
    // Root saving a user's file must not take it from the user.
    if (old && ::geteuid() == 0 && ::fchown(fd, old->st_uid, old->st_gid) != 0)
        throw SystemError(ProfileFileProblem::WriteFailed, "create", target.path, errno);
    if (::fchmod(fd, old ? old->st_mode & 0777 : 0600) != 0)
        throw SystemError(ProfileFileProblem::WriteFailed, "create", target.path, errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw SystemError(ProfileFileProblem::WriteFailed, "write", target.path, n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    // A full disk or a failing device may only show here (delayed allocation, NFS).
    if (::fsync(fd) != 0)
        throw SystemError(ProfileFileProblem::WriteFailed, "write", target.path, errno);
}

// A new file under a save name, removed unless it is put in place.
class NamedSaveFile {
public:
    explicit NamedSaveFile(std::string name) : name_(std::move(name)) {}
    NamedSaveFile(const NamedSaveFile&) = delete;
    NamedSaveFile& operator=(const NamedSaveFile&) = delete;
    ~NamedSaveFile() {
        if (!placed_)
            ::unlink(name_.c_str());
    }

    // Closes the file (a failure there is a failed write too, on NFS) and renames it over the target.
    void putInPlace(FileDescriptor& file, const SaveTarget& target) {
        if (::close(file.release()) != 0)
            throw SystemError(ProfileFileProblem::WriteFailed, "write", target.path, errno);
        if (::rename(name_.c_str(), target.file.c_str()) != 0)
            throw SystemError(ProfileFileProblem::WriteFailed, "write", target.path, errno);
        placed_ = true;
        // So that the rename outlasts a crash. The new file is in place by now whatever this gives:
        // a failure here is not reported, or a retried save would add its change twice.
        const FileDescriptor folder(::open(target.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.isOpen())
            ::fsync(folder.fd());
    }

private:
    std::string name_;
    bool placed_ = false;
};

std::string SaveName(const SaveTarget& target) {
    static thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> letter(0, sizeof kSaveSuffixLetters - 2);
    std::string name = target.prefix;
    for (std::size_t i = 0; i < kSaveSuffixLength; ++i)
        name += kSaveSuffixLetters[letter(random)];
    return name;
}

// Gives an unnamed temporary file a save name beside the target; nothing when this system cannot
// (no /proc mounted, and not allowed to link by descriptor alone).
std::optional<std::string> NameUnnamed(int fd, const SaveTarget& target) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = SaveName(target);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return name;
        if (errno == EEXIST)
            continue;
        if (errno != ENOENT || ::access("/proc/self/fd", F_OK) == 0)
            throw SystemError(ProfileFileProblem::WriteFailed, "write", target.path, errno);
        // Linking by descriptor alone needs CAP_DAC_READ_SEARCH.
        if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0)
            return name;
        if (errno == EEXIST)
            continue;
        return std::nullopt;
    }
    throw SystemError(ProfileFileProblem::WriteFailed, "write", target.path, EEXIST);
}

} // namespace

std::optional<std::string> ReadProfileFileBytes(std::u16string_view path) {
    const std::string name = NativePath(path);
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw SystemError(ProfileFileProblem::Unreadable, "open", path, errno);
    }
    // Refused before opening: opening a FIFO could block, and a socket cannot be opened at all.
    CheckRegularAndSize(st, path);
    // Non-blocking, in case the name was swapped for a FIFO since; checked again on what was opened.
    const FileDescriptor file(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.isOpen()) {
        if (errno == ENOENT)
            return std::nullopt;
        throw SystemError(ProfileFileProblem::Unreadable, "open", path, errno);
    }
    if (::fstat(file.fd(), &st) != 0)
        throw SystemError(ProfileFileProblem::Unreadable, "read", path, errno);
    CheckRegularAndSize(st, path);

    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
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
        bytes.append(buffer, static_cast<std::size_t>(n));
        // A file that grows while it is read is held to the same limit.
        if (static_cast<std::int64_t>(bytes.size()) > kMaxProfileFileSize)
            throw NotProfileFile(path, TooLargeReason());
    }
    return bytes;
}

void WriteProfileFileBytes(std::u16string_view path, const std::string& bytes, bool replacing) {
    const SaveTarget target = TargetOf(path);
    std::optional<struct stat> old;
    if (struct stat st{}; replacing && ::stat(target.file.c_str(), &st) == 0)
        old = st;

    FileDescriptor file(::open(target.folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (file.isOpen()) {
        Fill(file.fd(), bytes, target, old);
        if (const std::optional<std::string> name = NameUnnamed(file.fd(), target)) {
            NamedSaveFile(*name).putInPlace(file, target);
            return;
        }
        file.reset(); // no way to name it here: written again under a name
    } else if (!NoUnnamedFiles(errno)) {
        throw SystemError(ProfileFileProblem::WriteFailed, "create", path, errno);
    }
    std::string name = target.prefix + std::string(kSaveSuffixLength, 'X');
    file = FileDescriptor(::mkostemp(name.data(), O_CLOEXEC));
    if (!file.isOpen())
        throw SystemError(ProfileFileProblem::WriteFailed, "create", path, errno);
    NamedSaveFile named(name);
    Fill(file.fd(), bytes, target, old);
    named.putInPlace(file, target);
}

void RemoveLeftoverSaveFiles(std::u16string_view path) {
    const SaveTarget target = TargetOf(path);
    const std::string prefix = target.prefix.substr(target.folder.size() + 1);
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(target.folder.c_str()), ::closedir);
    if (!folder)
        return;
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string_view name(entry->d_name);
        if (!IsSaveName(name, prefix))
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(folder.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
            ::unlinkat(::dirfd(folder.get()), entry->d_name, 0);
    }
}

} // namespace tarrowin
