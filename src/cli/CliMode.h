#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tarrowin::cli {

// The arguments of a mode, each in UTF-16.
using Arguments = std::vector<std::u16string>;

// Writes one line and flushes it at once, so that a reader sees it as it happens. Line breaks
// inside it (CR LF, a lone CR) are written as LF.
void PrintLine(std::FILE* stream, std::u16string_view line);

// Writes lines, each followed by a line break, and flushes them: a list of thousands of lines takes
// a few system calls, not one per line.
void PrintLines(std::FILE* stream, const std::vector<std::u16string>& lines);

// Writes bytes without flushing them; a failed write to standard output is remembered.
void WriteOutput(std::FILE* stream, std::string_view bytes);
// Flushes a stream; a failure on standard output is remembered.
void FlushOutput(std::FILE* stream);

// Puts /dev/null in place of a standard descriptor the caller closed, before anything else opens
// a file that would take its number (the log would then go into that file). A closed standard
// output counts as a failed write (EBADF).
void GuardStandardDescriptors();

// Flushes standard output and returns the errno of its first failed write, or 0.
int StandardOutputError();

// Writes one error line on standard error: the program's name, ": " and the text.
void PrintError(std::u16string_view text);

// Reports bad arguments on standard error and returns ExitCode::Usage.
int UsageError(std::u16string_view problem);

// A reader that goes away (`| head -1`) must not end a knock sequence halfway: the knocks go on and
// the output is dropped. Any other failure to write the output is reported, and turns a success
// into ExitCode::OutputFailed. Returns the program's exit status.
int Finish(int code);

} // namespace tarrowin::cli
