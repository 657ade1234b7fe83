#pragma once

#include "common/Exception.h"

#include <string>

namespace tarrowin {

// Why a profile file could not be used.
enum class ProfileFileProblem {
    Unreadable,     // it cannot be opened or read
    NotProfileFile, // not a regular file, larger than the limit, or not in the profile file's shape
    WriteFailed,    // it could not be written; the old file stays whole
    Busy,           // another program holds its lock
    Changed,        // it changed since it was read and no longer unlocks with the bound password
    BadEntry,       // a line to be saved holds CR, LF or U+0000
    TooLarge,       // the file written would be larger than the limit that reading sets
    UnsafeFolder,   // the data folder is not the user's own (ProfileLocation.h)
};

class ProfileFileError : public Exception {
public:
    ProfileFileError(ProfileFileProblem problem, std::u16string message)
        : Exception(std::move(message)), problem_(problem) {}
    ProfileFileProblem problem() const noexcept { return problem_; }

private:
    ProfileFileProblem problem_;
};

} // namespace tarrowin
