#pragma once

#include "support/ScopedEnvironment.h"

#include <string>

namespace tarrowin::test {

// A runtime folder of the test's own: "runtime" (mode 0700) in the given folder, set as
// XDG_RUNTIME_DIR for the programs started while this lives, so that their agents sit there.
class RuntimeFolder {
public:
    explicit RuntimeFolder(const std::string& parent);
    RuntimeFolder(const RuntimeFolder&) = delete;
    RuntimeFolder& operator=(const RuntimeFolder&) = delete;

    // Empty when the folder could not be made.
    const std::string& path() const { return path_; }

private:
    std::string path_;
    ScopedEnvironment environment_;
};

} // namespace tarrowin::test
