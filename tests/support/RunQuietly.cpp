/*
 * Runs a child program with its standard streams on pipes and serves them from one poll loop until
 * both outputs close or 60 seconds pass. A fourth pipe tells a failed exec apart from a program
 * that itself exits with 127. Calling this leaves SIGPIPE ignored in the whole test process.
 */
#include "support/RunQuietly.h"

#include <chrono>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarrowin::test {

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& input) {
    ProgramRun run;
    int in[2], out[2], err[2], exec[2];
    // O_CLOEXEC keeps these descriptors out of the program; the copies dup2 makes do not carry the
    // flag and stay open.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
        ::pipe2(exec, O_CLOEXEC) != 0)
        return run;
    const pid_t child = ::fork();
    if (child < 0)
        return run;
    if (child == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execvp(program.c_str(), argv.data());
        const char failed = 1;
        (void)!::write(exec[1], &failed, 1);
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    ::close(exec[1]);
    char failed = 0;
    // A successful exec closes the child's write end, so read returns 0; a failed one sends a byte
    // first. The parent's own write end must be closed by now, or read would wait forever.
    run.started = ::read(exec[0], &failed, 1) == 0;
    ::close(exec[0]);
    ::signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    int inFd = in[1];
    if (input.empty()) {
        ::close(inFd);
        // With its input closed at once, the program reads end of file instead of waiting.
        inFd = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int outFd = out[0], errFd = err[0];
    while ((outFd >= 0 || errFd >= 0) && std::chrono::steady_clock::now() < deadline) {
        // poll skips negative descriptors, so a finished stream keeps its slot as -1. The 100 ms
        // limit brings the loop back to check the deadline.
        pollfd fds[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {inFd, POLLOUT, 0}};
        if (::poll(fds, 3, 100) <= 0)
            continue;
        char buffer[4096];
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? outFd : errFd;
            if (fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n > 0) {
                    (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    ::close(fd);
                    // fd is a reference, so this marks outFd or errFd itself as done; the loop
                    // ends once both are.
                    fd = -1;
                }
            }
        }
        // POLLERR means that the program no longer reads. The write then returns -1, as SIGPIPE is
        // ignored, and the rest of the input is dropped.
        if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = ::write(inFd, input.data() + written, input.size() - written);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            if (n < 0 || written == input.size()) {
                ::close(inFd);
                inFd = -1;
            }
        }
    }
    for (const int fd : {inFd, outFd, errFd})
        if (fd >= 0)
            ::close(fd);
    int status = 0;
    if (std::chrono::steady_clock::now() >= deadline)
        ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    // A program ended by a signal, such as the SIGKILL above, has no exit code and gives -1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

int RunQuietly(const std::string& program, const std::vector<std::string>& args) {
    const ProgramRun run = RunProgram(program, args);
    return run.started ? run.exitCode : -1;
}

} // namespace tarrowin::test
