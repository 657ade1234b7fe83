#include "cli/PasswordReader.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <termios.h>
#include <unistd.h>

namespace tarrowin::cli {

namespace {

// The terminal settings to put back if a signal ends the program while echo is off.
termios g_savedTerminal{};
volatile sig_atomic_t g_echoOff = 0;

void RestoreTerminalAndReraise(int sig) {
    if (g_echoOff)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
constexpr std::size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];

// Echo off on the terminal for the life of the object; the previous settings come back on every
// path, a signal that ends the program included.
class EchoOff {
public:
    EchoOff() {
        if (::tcgetattr(STDIN_FILENO, &g_savedTerminal) != 0)
            return;
        for (std::size_t i = 0; i < kSignalCount; ++i)
            previous_[i] = std::signal(kSignals[i], RestoreTerminalAndReraise);
        termios quiet = g_savedTerminal;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        g_echoOff = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        active_ = true;
    }
    ~EchoOff() {
        if (!active_)
            return;
        if (g_echoOff)
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
        g_echoOff = 0;
        for (std::size_t i = 0; i < kSignalCount; ++i)
            std::signal(kSignals[i], previous_[i]);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    bool active_ = false;
    void (*previous_[kSignalCount])(int) = {};
};

// One line of standard input; the buffer is wiped before it is released.
std::optional<QString> ReadLine() {
    char* buffer = nullptr;
    size_t capacity = 0;
    const ssize_t length = ::getline(&buffer, &capacity, stdin);
    std::optional<QString> line;
    if (length > 0) {
        ssize_t end = length;
        if (buffer[end - 1] == '\n')
            --end;
        if (end > 0 && buffer[end - 1] == '\r')
            --end;
        line = QString::fromLocal8Bit(buffer, end);
    }
    if (buffer) {
        ::explicit_bzero(buffer, capacity);
        std::free(buffer);
    }
    return line;
}

} // namespace

std::optional<QString> ReadPassword(const QString& prompt) {
    if (!::isatty(STDIN_FILENO))
        return ReadLine();
    // Echo goes off (dropping anything typed ahead) before the prompt shows, so nothing typed
    // after the prompt can be echoed.
    EchoOff echoOff;
    const QByteArray shown = prompt.toLocal8Bit() + ' ';
    std::fwrite(shown.constData(), 1, static_cast<std::size_t>(shown.size()), stderr);
    std::fflush(stderr);
    return ReadLine();
}

} // namespace tarrowin::cli
