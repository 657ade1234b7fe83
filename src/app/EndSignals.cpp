#include "app/EndSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tarrowin {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};
constexpr int kSignalCount = static_cast<int>(std::size(kSignals));

// Shared with the handler, which may run on any thread: lock-free atomics only.
std::atomic<int> g_writeEnd{-1};
std::atomic<bool> g_pending{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

struct sigaction g_previous[kSignalCount];

// Async-signal-safe only: write, sigaction and raise.
extern "C" void OnEndSignal(int sig) {
    const int savedErrno = errno;
    if (g_pending.exchange(true)) {
        // The first request is still open: this one ends the program, by the signal's own default
        // action. The signal is blocked while its handler runs, so it lands once this returns.
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        ::sigaction(sig, &fallback, nullptr);
        ::raise(sig);
    } else {
        const auto byte = static_cast<unsigned char>(sig);
        [[maybe_unused]] const ssize_t written = ::write(g_writeEnd.load(), &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

EndSignals::EndSignals(QObject* parent) : QObject(parent) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // the signals keep their default action: the program ends, as it did before
    readEnd_ = ends[0];
    g_writeEnd.store(ends[1]);
    g_pending.store(false);
    notifier_ = new QSocketNotifier(readEnd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &EndSignals::readPipe);

    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int sig : kSignals)
        sigaddset(&action.sa_mask, sig);
    for (int i = 0; i < kSignalCount; ++i) {
        ::sigaction(kSignals[i], nullptr, &g_previous[i]);
        // A window started in the background of a shell ignores the terminal's Ctrl-C, and keeps
        // ignoring it.
        if (kSignals[i] == SIGINT && g_previous[i].sa_handler == SIG_IGN)
            continue;
        ::sigaction(kSignals[i], &action, nullptr);
    }
}

EndSignals::~EndSignals() {
    if (readEnd_ < 0)
        return;
    for (int i = 0; i < kSignalCount; ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    delete notifier_;
    ::close(readEnd_);
    ::close(g_writeEnd.exchange(-1));
}

void EndSignals::rearm() {
    g_pending.store(false);
}

void EndSignals::readPipe() {
    unsigned char byte = 0;
    int received = 0;
    while (::read(readEnd_, &byte, 1) == 1)
        received = byte;
    if (received != 0)
        Q_EMIT endRequested(received);
}

} // namespace tarrowin
