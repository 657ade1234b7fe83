/*
 * Prints the program's name and version, joined into one literal at compile time, and refuses any
 * argument.
 */
#include "cli/VersionMode.h"

#include "cli/ExitCodes.h"

namespace tarrowin::cli {

int RunVersionMode(const Arguments& args) {
    if (!args.empty()) {
        return UsageError(u"--version takes no arguments");
    }
    PrintLine(stdout, u"tarrowin-knock " TARROWIN_VERSION);
    return Success;
}

} // namespace tarrowin::cli
