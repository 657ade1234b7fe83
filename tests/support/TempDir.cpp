/*
 * Makes a uniquely named folder and deletes its whole tree at the end; an empty path_ marks a
 * failed creation.
 */
#include "support/TempDir.h"

#include "common/Text.h"

#include <cstdlib>

#include <ftw.h>
#include <unistd.h>

namespace tarrowin::test {

namespace {

int RemoveEntry(const char* path, const struct stat*, int, FTW*) {
    ::remove(path);
    // A nonzero result would stop nftw's walk, so an entry that cannot be removed does not keep
    // the rest.
    return 0;
}

} // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string name = std::string(base && *base ? base : "/tmp") + "/tarrowin-test-XXXXXX";
    if (::mkdtemp(name.data()))
        path_ = name;
}

TempDir::~TempDir() {
    if (!path_.empty())
        ::nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::u16string TempDir::path() const {
    return Utf16(path_);
}

std::u16string TempDir::filePath(std::u16string_view name) const {
    return path() + u"/" + std::u16string(name);
}

} // namespace tarrowin::test
