#include "cli/PasswordReader.h"

#include "common/FileDescriptor.h"
#include "common/Text.h"

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

namespace tarrowin::cli {

namespace {

// The terminal settings to put back while echo is off, and the quiet ones to apply again.
termios g_savedTerminal{};
termios g_quietTerminal{};
volatile sig_atomic_t g_echoOff = 0;
// The prompt as shown, to show it again when a stopped program goes on: what was typed before the
// stop is dropped then, and the user should see that the program waits for the password anew.
char g_prompt[256];
volatile sig_atomic_t g_promptLength = 0;
// Where the prompt goes: the terminal the password is typed on.
volatile sig_atomic_t g_promptFd = STDERR_FILENO;
// The terminal the password is read from, whose echo is turned off.
volatile sig_atomic_t g_terminalFd = STDIN_FILENO;

// Takes the default action of sig at once (stop or end), even where it is blocked because its own
// handler runs; the handler and the signal mask come back once the process goes on.
void RaiseWithDefaultAction(int sig) {
    struct sigaction ours {};
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(sig, &byDefault, &ours);
    sigset_t only{};
    sigset_t mask{};
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::sigprocmask(SIG_UNBLOCK, &only, &mask);
    ::raise(sig);
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    ::sigaction(sig, &ours, nullptr);
}

void RestoreTerminalAndReraise(int sig) {
    const int savedErrno = errno;
    if (g_echoOff)
        ::tcsetattr(g_terminalFd, TCSAFLUSH, &g_savedTerminal);
    RaiseWithDefaultAction(sig);
    errno = savedErrno;
}

// Stopped at the prompt: the shell gets its terminal back as it was; once continued, echo goes
// off again before anything more is read. Any later Ctrl-Z stops it the same way.
void StopWithTerminalRestored(int sig) {
    const int savedErrno = errno;
    if (g_echoOff)
        ::tcsetattr(g_terminalFd, TCSAFLUSH, &g_savedTerminal);
    RaiseWithDefaultAction(sig);
    // Running again here. SIGCONT's handler has already turned echo off, dropped what was typed
    // before and shown the prompt again; what is typed after that prompt must not be dropped, so
    // this only makes sure echo is off.
    if (g_echoOff)
        ::tcsetattr(g_terminalFd, TCSANOW, &g_quietTerminal);
    errno = savedErrno;
}

// Continued after a stop this program could not catch (SIGSTOP), or with a shell that reset the
// terminal meanwhile.
void QuietAgain(int) {
    const int savedErrno = errno;
    if (g_echoOff) {
        ::tcsetattr(g_terminalFd, TCSAFLUSH, &g_quietTerminal);
        if (g_promptLength > 0)
            (void)!::write(g_promptFd, g_prompt, static_cast<std::size_t>(g_promptLength));
    }
    errno = savedErrno;
}

struct Handler {
    int sig;
    void (*handler)(int);
};
constexpr Handler kHandlers[] = {
    {SIGINT, RestoreTerminalAndReraise}, {SIGTERM, RestoreTerminalAndReraise},
    {SIGHUP, RestoreTerminalAndReraise}, {SIGQUIT, RestoreTerminalAndReraise},
    {SIGTSTP, StopWithTerminalRestored}, {SIGCONT, QuietAgain},
};
constexpr std::size_t kHandlerCount = sizeof kHandlers / sizeof kHandlers[0];

// Echo off on the terminal for the life of the object; the previous settings come back on every
// path, a signal that ends the program included.
class EchoOff {
public:
    EchoOff() {
        if (::tcgetattr(g_terminalFd, &g_savedTerminal) != 0)
            return;
        g_quietTerminal = g_savedTerminal;
        g_quietTerminal.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        g_quietTerminal.c_lflag |= ECHONL;
        for (std::size_t i = 0; i < kHandlerCount; ++i) {
            struct sigaction action {};
            action.sa_handler = kHandlers[i].handler;
            sigemptyset(&action.sa_mask);
            // A read interrupted by a stop goes on after it. The signal stays blocked while its
            // handler runs, so a second one waits for the first to end.
            action.sa_flags = SA_RESTART;
            ::sigaction(kHandlers[i].sig, &action, &previous_[i]);
        }
        g_echoOff = ::tcsetattr(g_terminalFd, TCSAFLUSH, &g_quietTerminal) == 0;
        active_ = true;
    }
    ~EchoOff() {
        if (!active_)
            return;
        if (g_echoOff)
            ::tcsetattr(g_terminalFd, TCSAFLUSH, &g_savedTerminal);
        g_echoOff = 0;
        g_promptLength = 0;
        for (std::size_t i = 0; i < kHandlerCount; ++i)
            ::sigaction(kHandlers[i].sig, &previous_[i], nullptr);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    bool active_ = false;
    struct sigaction previous_[kHandlerCount] = {};
};

// The terminal on standard input, opened for writing the prompt there (as getpass does), so that
// standard error sent elsewhere (2>/dev/null, a log) does not hide it; standard error when it
// cannot be opened.
class PromptTerminal {
public:
    PromptTerminal() {
        if (const char* name = ::ttyname(g_terminalFd))
            terminal_ = FileDescriptor(::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC));
        g_promptFd = fd();
    }
    ~PromptTerminal() { g_promptFd = STDERR_FILENO; }
    PromptTerminal(const PromptTerminal&) = delete;
    PromptTerminal& operator=(const PromptTerminal&) = delete;
    int fd() const { return terminal_.isOpen() ? terminal_.fd() : STDERR_FILENO; }
    void write(std::string_view bytes) const {
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd(), bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            done += static_cast<std::size_t>(n);
        }
    }

private:
    FileDescriptor terminal_;
};

// One line of the descriptor, read a byte at a time, so that nothing after the line is taken from
// the input and no stdio buffer ever holds it. endedLine: whether a line break ended it, rather
// than the end of the input.
PasswordResult ReadLine(int fd, bool* endedLine = nullptr) {
    SecretBuffer buffer(kMaxPasswordBytes);
    std::size_t length = 0;
    bool any = false;
    int readError = 0;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            readError = errno;
        if (n <= 0)
            break;
        any = true;
        if (c == '\n') {
            if (endedLine)
                *endedLine = true;
            break;
        }
        // Refused at once: an endless input (/dev/zero) must not keep the program reading.
        if (length == buffer.capacity())
            return {PasswordStatus::TooLong, {}};
        buffer.data()[length++] = c;
        c = 0;
    }
    if (!any && readError != 0)
        return {PasswordStatus::Unreadable, {}, readError};
    if (!any)
        return {PasswordStatus::NoInput, {}};
    if (length > 0 && buffer.data()[length - 1] == '\r')
        --length;
    // Text in the locale's encoding (UTF-8 on Linux); anything else is refused rather than
    // changed, so that no other byte string unlocks the same file. Decoded straight into the
    // buffer that keeps it.
    // A leading U+FEFF is part of the password, not a byte-order mark.
    SecretText password = SecretText::WithCapacity(length);
    const std::optional<std::size_t> units = DecodeUtf8StrictTo({buffer.data(), length}, password.data());
    if (!units)
        return {PasswordStatus::NotText, {}};
    password.resize(*units);
    return {PasswordStatus::Read, std::move(password)};
}

// Reads the password on the terminal g_terminalFd, with the prompt shown there and echo off.
PasswordResult ReadFromTerminal(std::u16string_view prompt) {
    // Outlives the handlers that EchoOff puts in place, which write the prompt to it.
    const PromptTerminal terminal;
    // Echo goes off (dropping anything typed ahead) before the prompt shows, so nothing typed
    // after the prompt can be echoed.
    EchoOff echoOff;
    const std::string shown = Utf8(prompt) + ' ';
    const auto length = std::min<std::size_t>(static_cast<std::size_t>(shown.size()), sizeof g_prompt);
    std::memcpy(g_prompt, shown.data(), length);
    g_promptLength = static_cast<sig_atomic_t>(length);
    std::fflush(stderr); // anything written before shows before the prompt
    terminal.write(shown);
    bool endedLine = false;
    PasswordResult result = ReadLine(g_terminalFd, &endedLine);
    // Ctrl-D ends the input without the line break the terminal echoes for Enter: end the prompt's
    // line, so that what follows starts a line of its own.
    if (!endedLine)
        terminal.write("\n");
    result.typed = true;
    return result;
}

// The descriptors open at the start, where NoteInheritedDescriptors was called.
constexpr int kNotedDescriptors = 1024;
std::bitset<kNotedDescriptors> g_inherited;
bool g_inheritedNoted = false;

// Whether fd is open and, where the start was noted, was open then; else the errno to report.
int DescriptorError(int fd) {
    if (::fcntl(fd, F_GETFD) < 0)
        return errno;
    if (g_inheritedNoted && fd < kNotedDescriptors && !g_inherited.test(static_cast<std::size_t>(fd)))
        return EBADF;
    return 0;
}

// The terminal that reads the password for the time of one prompt.
class TerminalInput {
public:
    explicit TerminalInput(int fd) { g_terminalFd = fd; }
    ~TerminalInput() { g_terminalFd = STDIN_FILENO; }
    TerminalInput(const TerminalInput&) = delete;
    TerminalInput& operator=(const TerminalInput&) = delete;
};

} // namespace

void NoteInheritedDescriptors() {
    // One read of /proc/self/fd rather than a system call for each possible descriptor, which
    // took about a millisecond of every start.
    if (DIR* const open = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(open)) {
            char* end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            if (end != entry->d_name && *end == '\0' && fd >= 0 && fd < kNotedDescriptors &&
                fd != ::dirfd(open))
                g_inherited.set(static_cast<std::size_t>(fd));
        }
        ::closedir(open);
    } else {
        for (int fd = 0; fd < kNotedDescriptors; ++fd)
            g_inherited.set(static_cast<std::size_t>(fd), ::fcntl(fd, F_GETFD) >= 0);
    }
    g_inheritedNoted = true;
}

PasswordResult ReadPassword(std::u16string_view prompt, PasswordSource source) {
    // No core file and no ptrace by other users from here on: the memory holds a password.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    if (source.kind == PasswordSource::Terminal) {
        // The controlling terminal, as standard input and output carry other data.
        const FileDescriptor tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!tty.isOpen())
            return {PasswordStatus::NoTerminal, {}, errno};
        const TerminalInput input(tty.fd());
        return ReadFromTerminal(prompt);
    }
    const int fd = source.kind == PasswordSource::Descriptor ? source.fd : STDIN_FILENO;
    if (const int error = DescriptorError(fd))
        return {PasswordStatus::Unreadable, {}, error};
    if (!::isatty(fd))
        return ReadLine(fd);
    const TerminalInput input(fd);
    return ReadFromTerminal(prompt);
}

} // namespace tarrowin::cli
