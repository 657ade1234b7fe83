#pragma once

#include "cli/CliMode.h"
#include "cli/ExitCodes.h"
#include "common/Exception.h"
#include "profiles/ProfileFileError.h"

#include <cstring>
#include <exception>
#include <string>

namespace tarrowin::cli {

// A command that cannot go on: its exit status and the message for standard error.
struct Failure {
    int code;
    std::u16string message;
};

inline Failure BadUsage(const std::u16string& problem) {
    return {Usage, problem};
}

// The exit status a problem with the profile file stands for.
int ExitCodeOf(ProfileFileProblem problem);

// Runs a step on the profile file, its errors turned into the exit status they stand for.
template <typename Step> auto OnFile(Step step) {
    try {
        return step();
    } catch (const ProfileFileError& e) {
        throw Failure{ExitCodeOf(e.problem()), e.message()};
    }
}

// Runs a mode's body; a Failure it throws is reported and becomes the exit status.
template <typename Body> int Guarded(Body body) {
    try {
        return body();
    } catch (const Failure& failure) {
        if (failure.code == Usage)
            return UsageError(failure.message);
        PrintError(failure.message);
        return failure.code;
    } catch (const Exception& e) {
        // Anything else the core raises still ends the program with a message, not an abort.
        PrintError(e.message());
        return WriteFailed;
    } catch (const std::exception& e) {
        PrintError(u"unexpected failure: " + std::u16string(e.what(), e.what() + std::strlen(e.what())));
        return WriteFailed;
    }
}

} // namespace tarrowin::cli
