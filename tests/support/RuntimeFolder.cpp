#include "support/RuntimeFolder.h"

#include <sys/stat.h>

namespace tarrowin::test {

namespace {

// The folder made with mode 0700 (chmod after mkdir, whatever the umask), or empty.
std::string MakePrivateFolder(const std::string& path) {
    return ::mkdir(path.c_str(), 0700) == 0 && ::chmod(path.c_str(), 0700) == 0 ? path : std::string();
}

} // namespace

RuntimeFolder::RuntimeFolder(const std::string& parent)
    : path_(MakePrivateFolder(parent + "/runtime")), environment_("XDG_RUNTIME_DIR", path_) {}

} // namespace tarrowin::test
