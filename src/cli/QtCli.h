#pragma once

#include "cli/CliMode.h"
#include "cli/KnockMode.h"

#include <QString>
#include <QStringList>
#include <QStringView>

// The command line's output and knock mode for the profile modes, which work with Qt's texts.
namespace tarrowin::cli {

Arguments CoreArguments(const QStringList& args);

void PrintLine(std::FILE* stream, const QString& line);
void PrintError(const QString& text);
int UsageError(const QString& problem);

// Writes lines, each followed by a line break, and flushes them: a list of thousands of lines takes
// a few system calls, not one per line.
void PrintLines(std::FILE* stream, const QStringList& lines);

QStringList TakeKnockOptions(const QStringList& args, KnockOptions& options);
// Runs the knock on the texts themselves: no copy of a command that may hold keys is made.
int RunKnock(QStringView host, QStringView command, const KnockOptions& options);

} // namespace tarrowin::cli
