#pragma once

#include <QString>
#include <QStringList>

namespace tarrowin {

// The window program's own arguments: `tarrowin [--help | --version | [--] FILE]`.
struct WindowCommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    // Run: the profile file to open instead of the default one, as given; empty for the default.
    QString file;
    // Error: what is wrong, for one line on standard error.
    QString error;
};

// Reads the arguments after the program's name. --help (or -h) and --version win over anything
// else before "--", so that they work before Qt has taken its own options (-platform NAME and the
// like) and without a display; every other word starting with "-" is an error. After "--", every
// word is a file.
WindowCommandLine ParseWindowArguments(const QStringList& args);

// What --help prints; defaultProfile is the file opened without FILE.
QString WindowHelpText(const QString& defaultProfile);
QString WindowVersionText();

} // namespace tarrowin
