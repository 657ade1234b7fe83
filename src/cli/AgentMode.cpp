// The agent of a profile file: unlocked once, it answers the modes that need the file's password
// with the entries they ask for, and makes their writes itself.

#include "cli/AgentMode.h"

#include "agent/AgentPlace.h"
#include "agent/AgentServer.h"
#include "agent/AgentSocket.h"
#include "cli/CommandFailure.h"
#include "cli/PasswordReader.h"
#include "cli/ProfileCommands.h"
#include "common/Text.h"
#include "profiles/ProfileLocation.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarrowin::cli {

namespace {

using Text = std::u16string;

constexpr int kDefaultMinutes = 15;
constexpr int kMaxMinutes = 60 * 24 * 366;

struct AgentRequest {
    Text file;
    PasswordSource password;
    int minutes = kDefaultMinutes;
};

// --file PATH, and for --unlock --password-fd N and --for MINUTES, each at most once.
AgentRequest ParseAgentRequest(const Arguments& args, bool unlocking) {
    AgentRequest request;
    std::vector<Text> seen;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const Text& arg = args[i];
        const bool known = arg == u"--file" || (unlocking && (arg == u"--password-fd" || arg == u"--for"));
        if (!known || std::find(seen.begin(), seen.end(), arg) != seen.end())
            throw BadUsage(u"unexpected argument '" + arg + u"'");
        seen.push_back(arg);
        if (i + 1 >= args.size())
            throw BadUsage(arg + u" needs a value");
        const Text& value = args[++i];
        if (arg == u"--file") {
            request.file = value;
        } else if (arg == u"--password-fd") {
            const std::optional<int> fd = ParseInt(value);
            if (!fd || *fd < 0 || value.starts_with(u'+'))
                throw BadUsage(u"--password-fd needs a descriptor number");
            request.password = {PasswordSource::Descriptor, *fd};
        } else {
            const std::optional<int> minutes = ParseInt(value);
            if (!minutes || *minutes < 0 || *minutes > kMaxMinutes || value.starts_with(u'+'))
                throw BadUsage(u"--for needs a number of minutes from 0 to " + Number(kMaxMinutes));
            request.minutes = *minutes;
        }
    }
    if (!std::count(seen.begin(), seen.end(), u"--file"))
        request.file = DefaultProfilePath();
    return request;
}

std::string SocketOf(const Text& path, bool create) {
    try {
        return AgentSocketPath(path, create);
    } catch (const Exception& e) {
        throw Failure{AgentFailed, e.message()};
    }
}

// Asks the agent at socketPath to end; true when one did.
bool LockAgent(const std::string& socketPath) {
    const std::optional<SocketHandle> agent = ConnectToAgent(socketPath);
    if (!agent)
        return false;
    LimitSocketWaits(agent->fd(), 10000);
    try {
        SendAgentMessage(agent->fd(), AgentMessage{kAgentLockRequest});
        return ReceiveAgentMessage(agent->fd()).has_value();
    } catch (const AgentChannelError&) {
        return false;
    }
}

// Leaves the agent the descriptors it needs and nothing of its caller's: no terminal, no pipe
// whose reader would wait for its end, no descriptor a password came from.
void KeepOnlyDescriptors(int listening, int ready) {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        ::dup2(null, fd);
    std::vector<int> others;
    if (DIR* const open = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(open)) {
            const int fd = std::atoi(entry->d_name);
            if (fd > STDERR_FILENO && fd != listening && fd != ready && fd != ::dirfd(open))
                others.push_back(fd);
        }
        ::closedir(open);
    }
    for (const int fd : others)
        ::close(fd);
}

// The agent's process, after the fork: tells the starter through `ready` whether it runs (0, or
// the errno of its memory lock), then serves until it ends, and wipes the password.
[[noreturn]] void RunAgent(SocketHandle listening, FileDescriptor ready, const std::string& socketPath,
                           const struct stat& bound, const Text& path, SecretText password, int minutes) {
    ::setsid();
    KeepOnlyDescriptors(listening.fd(), ready.fd());
    if (::chdir("/") != 0) {
        // Only so that no folder is kept busy; the agent works on absolute paths.
    }
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const int error = LockProcessMemory();
    if (::write(ready.fd(), &error, sizeof error) != sizeof error || error != 0) {
        password.clear();
        ::_exit(1);
    }
    ready.reset();
    AgentServerSettings settings;
    settings.socketPath = socketPath;
    settings.socket = bound;
    if (minutes > 0)
        settings.lifetime = std::chrono::minutes(minutes);
    settings.answer = [&path, &password](const AgentMessage& request) {
        return AnswerAgentRequest(path, password, request);
    };
    try {
        ServeAgent(std::move(listening), settings);
    } catch (...) {
        // Never back into the starter's code, which this process shares.
        password.clear();
        ::_exit(1);
    }
    password.clear();
    ::_exit(0);
}

} // namespace

int RunUnlockMode(const Arguments& args) {
    return Guarded([&] {
        const AgentRequest request = ParseAgentRequest(args, true);
        const Text path = AgentProfilePath(request.file);
        const std::string socketPath = SocketOf(path, true);
        SecretText password = UnlockProfileFile(path, request.password);
        // An agent that holds the file already gives way to this one.
        LockAgent(socketPath);
        SocketHandle listening;
        struct stat bound {};
        try {
            listening = ListenForClients(socketPath, &bound);
        } catch (const Exception& e) {
            throw Failure{AgentFailed, e.message()};
        }
        int pipeEnds[2];
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
            throw Failure{AgentFailed, u"Cannot start the agent: " + Utf16(std::strerror(errno))};
        FileDescriptor readEnd(pipeEnds[0]);
        FileDescriptor writeEnd(pipeEnds[1]);
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t pid = ::fork();
        if (pid < 0)
            throw Failure{AgentFailed, u"Cannot start the agent: " + Utf16(std::strerror(errno))};
        if (pid == 0) {
            readEnd.reset();
            RunAgent(std::move(listening), std::move(writeEnd), socketPath, bound, path, std::move(password),
                     request.minutes);
        }
        password.clear();
        listening.reset();
        writeEnd.reset();
        int error = 0;
        ssize_t n = 0;
        do
            n = ::read(readEnd.fd(), &error, sizeof error);
        while (n < 0 && errno == EINTR);
        if (n != sizeof error)
            throw Failure{AgentFailed, u"The agent ended as it started."};
        if (error != 0)
            throw Failure{AgentFailed, u"The agent cannot lock its memory: " + Utf16(std::strerror(error)) +
                                           u" (see ulimit -l)."};
        const Text span = request.minutes == 0 ? u"until --lock or the end of the session"
                                               : u"for " + Number(request.minutes) + (request.minutes == 1 ? u" minute" : u" minutes");
        // The way to end it, as the user would type it: --file only for a file other than the default.
        const Text lock = AgentProfilePath(DefaultProfilePath()) == path ? u"tarrowin-knock --lock"
                                                                          : u"tarrowin-knock --lock --file " + path;
        PrintLine(stderr, u"The agent (pid " + Number(pid) + u") holds the password of \"" + path + u"\" " + span +
                              u"; " + lock + u" ends it.");
        return int(Success);
    });
}

int RunLockMode(const Arguments& args) {
    return Guarded([&] {
        const AgentRequest request = ParseAgentRequest(args, false);
        const Text path = AgentProfilePath(request.file);
        std::string socketPath;
        try {
            socketPath = AgentSocketPath(path, false);
        } catch (const Exception&) {
            // No runtime folder, so no agent either.
        }
        if (socketPath.empty() || !LockAgent(socketPath)) {
            // A socket nobody listens on is what a killed agent left.
            int why = 0;
            if (!socketPath.empty() && !ConnectToAgent(socketPath, &why) && why == ECONNREFUSED &&
                ::unlink(socketPath.c_str()) == 0) {
                PrintLine(stderr, u"No agent holds the password of \"" + path +
                                      u"\"; the socket of one that was killed is removed.");
                return int(Success);
            }
            PrintLine(stderr, u"No agent holds the password of \"" + path + u"\".");
            return int(Success);
        }
        PrintLine(stderr, u"Locked \"" + path + u"\": its agent has wiped the password and ended.");
        return int(Success);
    });
}

} // namespace tarrowin::cli
