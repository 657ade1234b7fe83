/*
 * Turns the words of the command line into one action with its file or error text, and builds the
 * help and version texts. Nothing is printed here. main parses twice: the first pass, before Qt
 * has taken its options, heeds only Help and Version, and the second, on what Qt left, settles
 * errors and the file.
 */
#include "app/WindowCommandLine.h"

namespace tarrowin {

WindowCommandLine ParseWindowArguments(const QStringList& args) {
    WindowCommandLine line;
    QStringList files;
    bool optionsEnded = false;
    for (const QString& arg : args) {
        if (optionsEnded || !arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-")) {
            files.append(arg);
        } else if (arg == QLatin1String("--")) {
            optionsEnded = true;
        } else if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            // Drops what was gathered so far: for "-x --help" the error about -x is lost and Help
            // comes back.
            return {WindowCommandLine::Action::Help, {}, {}};
        } else if (arg == QLatin1String("--version")) {
            return {WindowCommandLine::Action::Version, {}, {}};
        } else if (line.error.isEmpty()) {
            // The first unknown option is the one reported; the loop goes on because a later
            // --help may still win.
            line.error = QStringLiteral("unknown option %1 (see tarrowin --help)").arg(arg);
        }
    }
    if (line.error.isEmpty() && files.size() > 1)
        line.error = QStringLiteral("one profile file at most, not %1").arg(files.size());
    // An empty name would otherwise pass for no FILE at all, which opens the default profile.
    if (line.error.isEmpty() && files.size() == 1 && files.first().isEmpty())
        line.error = QStringLiteral("the profile file's name is empty");
    if (!line.error.isEmpty()) {
        line.action = WindowCommandLine::Action::Error;
        return line;
    }
    line.file = files.value(0);
    return line;
}

QString WindowHelpText(const QString& defaultProfile) {
    // arg() fills %1, which must stay the only numbered marker in the text.
    return QStringLiteral(R"(Usage: tarrowin [FILE]
       tarrowin --help | --version

Opens the Tarrowin Client window: a host is knocked on with a knock command,
and named profiles are kept in a password-encrypted profile file.

FILE is the profile file to use instead of the default one. Its password is
asked for at start, and every change is written to it. When it does not exist
yet, the list is saved there at close; when it does, a new name is asked for
and the file is written beside it.

Qt's own options, such as -platform NAME, are taken as well.

  -h, --help   print this help and exit
  --version    print the version and exit
  --           end of the options: what follows is FILE

Default profile file: %1)")
        .arg(defaultProfile);
}

QString WindowVersionText() {
    return QStringLiteral("tarrowin " TARROWIN_VERSION);
}

} // namespace tarrowin
