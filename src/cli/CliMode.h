#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>

namespace tarrowin::cli {

// A mode of tarrowin-knock, chosen by the option that leads its arguments.
struct Mode {
    const char* option;                  // the leading option, e.g. "--version"
    const char* usage;                   // its synopsis after the program name, for --help
    int (*run)(const QStringList& args); // gets the arguments after the option; returns an ExitCode
};

// Writes one line and flushes it at once, so that a reader sees it as it happens. Line breaks
// inside it (CR LF, a lone CR) are written as LF.
void PrintLine(std::FILE* stream, const QString& line);

// Puts /dev/null in place of a standard descriptor the caller closed, before anything else opens
// a file that would take its number (the log would then go into that file). A closed standard
// output counts as a failed write (EBADF).
void GuardStandardDescriptors();

// Flushes standard output and returns the errno of its first failed write, or 0.
int StandardOutputError();

// Writes one error line on standard error: the program's name, ": " and the text.
void PrintError(const QString& text);

// Reports bad arguments on standard error and returns ExitCode::Usage.
int UsageError(const QString& problem);

// Writes lines, each followed by a line break, and flushes them: a list of thousands of lines takes
// a few system calls, not one per line.
void PrintLines(std::FILE* stream, const QStringList& lines);

} // namespace tarrowin::cli
