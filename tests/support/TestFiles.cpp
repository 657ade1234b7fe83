/*
 * Wraps plain file system calls for tests, turning each path into UTF-8 first. Failures show up as
 * a failed test, as false or as an empty result, depending on the helper.
 */
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <algorithm>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarrowin::test {

std::string ReadBytes(const AnyText& path) {
    std::ifstream file(Utf8(path.value), std::ios::binary);
    return file ? std::string(std::istreambuf_iterator<char>(file), {}) : std::string();
}

void WriteBytes(const AnyText& path, std::string_view bytes) {
    std::ofstream file(Utf8(path.value), std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(file.is_open()) << Utf8(path.value);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so the check after it also catches errors that come up only when
    // the last bytes are written.
    file.close();
    ASSERT_TRUE(file.good()) << Utf8(path.value);
}

mode_t PermissionBits(const AnyText& path) {
    struct stat info {};
    // EXPECT lets the function go on, and info was zeroed, so a failed stat gives 0.
    EXPECT_EQ(::stat(Utf8(path.value).c_str(), &info), 0) << Utf8(path.value);
    return info.st_mode & 07777;
}

bool FileExists(const AnyText& path) {
    struct stat info {};
    return ::stat(Utf8(path.value).c_str(), &info) == 0;
}

bool MakeFolder(const AnyText& path) {
    return ::mkdir(Utf8(path.value).c_str(), 0777) == 0;
}

bool MakeSymLink(const AnyText& target, const AnyText& link) {
    return ::symlink(Utf8(target.value).c_str(), Utf8(link.value).c_str()) == 0;
}

std::vector<std::string> FolderEntries(const AnyText& folder, bool filesOnly) {
    std::vector<std::string> names;
    const std::string path = Utf8(folder.value);
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat info {};
        // lstat looks at the entry itself, so a symbolic link to a regular file is left out under
        // filesOnly.
        if (filesOnly && (::lstat((path + "/" + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)))
            continue;
        names.push_back(name);
    }
    ::closedir(dir);
    // readdir gives no fixed order; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace tarrowin::test
