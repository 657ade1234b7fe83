#pragma once

#include <string>
#include <vector>

namespace tarrowin::test {

// What a program that ran to its end gave.
struct ProgramRun {
    bool started = false; // false: the program could not be started at all
    int exitCode = -1;    // -1: it did not end by itself within the time
    std::string out;      // its standard output
    std::string err;      // its standard error
};

// Runs a program (found on PATH) with input on its standard input, to its end (at most 60
// seconds).
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& input = {});

// Runs a program to its end, its output dropped: its exit code, or -1 when it did not end by
// itself or could not be started.
int RunQuietly(const std::string& program, const std::vector<std::string>& args);

} // namespace tarrowin::test
