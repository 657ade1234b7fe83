// tarrowin-knock: the knocks, --version, --ping and --spa-keygen run here, on the knock core alone,
// so that a knock costs little more than starting a process. Everything that needs the profile
// file or Qt (the profile modes, --help, host names that need IDNA) runs in the full program,
// which this one becomes by exec with the same arguments and descriptors.

#include "cli/CliMode.h"
#include "cli/ExitCodes.h"
#include "cli/KnockMode.h"
#include "cli/PingCommand.h"
#include "cli/SpaKeygenMode.h"
#include "cli/VersionMode.h"
#include "common/Text.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>

#include <limits.h>
#include <unistd.h>

namespace tarrowin::cli {

namespace {

struct FastMode {
    std::u16string_view option;
    int (*run)(const Arguments& args);
};

const FastMode kFastModes[] = {
    {u"--version", &RunVersionMode},
    {u"--ping", &RunPingMode},
    {u"--spa-keygen", &RunSpaKeygenMode},
};

// The leading options of the modes that only the full program serves.
constexpr std::u16string_view kFullModes[] = {
    u"-h",    u"--help",   u"--list",          u"--profile",
    u"--add", u"--remove", u"--import-knockd", u"--import-fwknoprc"};

// Whether this program serves the run. A mode's option in another place than first is an error
// that names the mode's synopsis, which the full program prints.
bool ServedHere(const std::optional<Arguments>& args) {
    if (!args)
        return false; // not UTF-8: the full program reads such bytes as it always has
    for (const std::u16string& arg : *args)
        if (!IsAscii(arg))
            return false; // a host name may need IDNA
    if (!args->empty()) {
        for (const FastMode& mode : kFastModes)
            if (args->front() == mode.option)
                return true;
    }
    return std::none_of(args->begin(), args->end(), [](const std::u16string& arg) {
        return std::find(std::begin(kFullModes), std::end(kFullModes), arg) != std::end(kFullModes) ||
               std::any_of(std::begin(kFastModes), std::end(kFastModes),
                           [&](const FastMode& mode) { return arg == mode.option; });
    });
}

std::optional<Arguments> ReadArguments(int argc, char** argv) {
    Arguments args;
    for (int i = 1; i < argc; ++i) {
        std::optional<std::u16string> arg = FromUtf8(argv[i]);
        if (!arg)
            return std::nullopt;
        args.push_back(std::move(*arg));
    }
    return args;
}

// The full program: beside this one (a build used from its folder), else in the private folder
// of an installation. Never a path relative to the current folder, where anyone may have put a
// program of that name: without /proc, the installation's own path.
std::string FullProgramPath() {
    char self[PATH_MAX];
    const ssize_t size = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (size <= 0 || self[0] != '/')
        return TARROWIN_FULL_PROGRAM_INSTALLED;
    const std::string exe(self, static_cast<std::size_t>(size));
    const std::string folder = exe.substr(0, exe.rfind('/') + 1);
    const std::string beside = folder + TARROWIN_FULL_PROGRAM_NAME;
    if (::access(beside.c_str(), X_OK) == 0)
        return beside;
    return folder + TARROWIN_FULL_PROGRAM_FROM_BIN;
}

// Runs the full program in place of this one; returns only when it cannot be started.
int ExecFullProgram(char** argv) {
    const std::string path = FullProgramPath();
    ::execv(path.c_str(), argv);
    const int error = errno;
    PrintError(u"cannot start " + Utf16(path) + u": " + Utf16(std::strerror(error)));
    return CannotStart;
}

} // namespace

} // namespace tarrowin::cli

int main(int argc, char** argv) {
    using namespace tarrowin::cli;
    // Decided before this program opens anything, so that the full program is started with the
    // very descriptors this one got (a closed standard output, a --password-fd descriptor).
    const std::optional<Arguments> args = ReadArguments(argc, argv);
    if (!ServedHere(args))
        return ExecFullProgram(argv);
    GuardStandardDescriptors();
    // The parts of the user's locale that this program's texts follow: the UDP knock's time text
    // (LC_TIME, in the characters of LC_CTYPE) and the C library's error texts (LC_MESSAGES). The
    // others would only be loaded from disk.
    for (const int category : {LC_CTYPE, LC_TIME, LC_MESSAGES})
        std::setlocale(category, "");
    std::signal(SIGPIPE, SIG_IGN);
    if (!args->empty()) {
        for (const FastMode& mode : kFastModes)
            if (args->front() == mode.option)
                return Finish(mode.run(Arguments(args->begin() + 1, args->end())));
    }
    return Finish(RunKnockMode(*args));
}
