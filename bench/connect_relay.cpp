// tarrowin-knock --connect as a relay and as a door watcher, in two parts:
//  1. Throughput: 1 GiB through the relay over loopback, each way on its own (standard input to a
//     loopback server, and the server to standard output), beside socat (Debian package) relaying
//     the same bytes the same way; the time runs until the last byte has arrived. Best of ROUNDS.
//  2. Door-open detection: the door opens D ms after the wait starts, on a port that refuses until
//     then and on one that drops SYNs until then (its accept queue is full, as a dropping firewall
//     would leave a SYN unanswered); printed is how long after D the wait saw it (median and worst
//     of 15).
// Usage: bench_connect_relay [MiB] [ROUNDS]
#include "knock/DoorCheck.h"
#include "knock/Socket.h"

#include <QByteArray>
#include <QFileInfo>
#include <QList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace tarrowin;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kTarrowinKnock = TARROWIN_BINARY_DIR "/src/tarrowin-knock";
const char* const kSocat = "/usr/bin/socat";

SocketHandle LoopbackSocket(quint16& port, bool listening, int backlog = 16) {
    SocketHandle socket = OpenIPv4Socket(SOCK_STREAM);
    sockaddr_in sa = IPv4SocketAddress(0x7F000001, 0);
    socklen_t len = sizeof sa;
    if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
        (listening && ::listen(socket.fd(), backlog) != 0) ||
        ::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        std::perror("loopback socket");
        std::exit(1);
    }
    port = ntohs(sa.sin_port);
    return socket;
}

// Writes size bytes (zeros) to fd, then closes it.
void Send(int fd, qint64 size) {
    static const QByteArray chunk(1 << 16, '\0');
    for (qint64 left = size; left > 0;) {
        const ssize_t n =
            ::write(fd, chunk.constData(), static_cast<size_t>(std::min<qint64>(left, chunk.size())));
        if (n <= 0)
            break;
        left -= n;
    }
    ::close(fd);
}

// Reads until size bytes have come (or the end); returns when the last one arrived.
Clock::time_point Receive(int fd, qint64 size) {
    std::vector<char> buffer(1 << 16);
    for (qint64 got = 0; got < size;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        got += n;
    }
    return Clock::now();
}

// Moves size bytes through a relay program one way; returns the seconds until the last byte
// arrived. upload: standard input to the server, else the server to standard output.
double RelayOnce(const std::vector<std::string>& command, quint16 port, SocketHandle& listener, qint64 size,
                 bool upload) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    const auto begin = Clock::now();
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    SocketHandle connection(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    Clock::time_point end;
    if (upload) {
        std::thread reader([&] { end = Receive(connection.fd(), size); });
        Send(in[1], size);
        reader.join();
        ::close(out[0]);
    } else {
        std::thread reader([&] { end = Receive(out[0], size); });
        Send(connection.release(), size);
        reader.join();
        ::close(in[1]);
        ::close(out[0]);
    }
    connection.reset();
    ::kill(pid, SIGTERM); // socat lingers a moment after one direction has ended
    int status = 0;
    ::waitpid(pid, &status, 0);
    (void)port;
    return std::chrono::duration<double>(end - begin).count();
}

void Throughput(qint64 mib, int rounds) {
    quint16 port = 0;
    SocketHandle listener = LoopbackSocket(port, true);
    const std::string target = std::to_string(port);
    const std::vector<std::string> ours{kTarrowinKnock, "--no-auto-delay", "--quiet", "--connect",
                                        target,         "127.0.0.1",       "PKD0"};
    const std::vector<std::string> socat{kSocat, "-b", "65536", "-", "TCP:127.0.0.1:" + target};
    const std::vector<std::string> socatDefault{kSocat, "-", "TCP:127.0.0.1:" + target};
    const qint64 size = mib << 20;
    std::printf("relay throughput, %lld MiB over loopback, best of %d (MB/s):\n", mib, rounds);
    for (const bool upload : {true, false}) {
        double best[3] = {1e9, 1e9, 1e9};
        for (int round = 0; round < rounds; ++round) {
            best[0] = std::min(best[0], RelayOnce(ours, port, listener, size, upload));
            if (QFileInfo::exists(kSocat)) {
                best[1] = std::min(best[1], RelayOnce(socat, port, listener, size, upload));
                best[2] = std::min(best[2], RelayOnce(socatDefault, port, listener, size, upload));
            }
        }
        const auto rate = [size](double seconds) { return size / seconds / 1e6; };
        std::printf(
            "  %s: tarrowin-knock %.0f, socat -b 65536 %.0f, socat (8 KiB default) %.0f; ratio to the "
            "faster socat %.2f\n",
            upload ? "standard input -> server" : "server -> standard output", rate(best[0]), rate(best[1]),
            rate(best[2]), best[1] < 1e9 ? std::min(best[1], best[2]) / best[0] : 0.0);
    }
}

// The door opens after delay on a port that refuses or drops until then; returns how long after
// the opening the wait saw it, in ms.
double DetectOnce(bool dropping, std::chrono::milliseconds delay) {
    quint16 port = 0;
    SocketHandle listener = LoopbackSocket(port, dropping, 0);
    SocketHandle filler;
    if (dropping) {
        // A backlog of 0 holds one connection; this one fills it, and new SYNs go unanswered.
        filler = OpenIPv4Socket(SOCK_STREAM);
        const sockaddr_in to = IPv4SocketAddress(0x7F000001, port);
        ::connect(filler.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    Clock::time_point opened;
    const auto begin = Clock::now();
    std::thread opener([&] {
        std::this_thread::sleep_until(begin + delay);
        if (dropping)
            SocketHandle(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC)); // makes room for one
        else
            ::listen(listener.fd(), 16);
        opened = Clock::now();
    });
    const DoorResult door = WaitForDoor(SocketAddress::IPv4(0x7F000001), port, 5000);
    const auto seen = Clock::now();
    opener.join();
    if (door.answer != DoorAnswer::Answered)
        return -1;
    return std::chrono::duration<double, std::milli>(seen - opened).count();
}

void Detection() {
    std::printf("door-open detection, overshoot past the opening (ms), 15 runs each:\n");
    for (const bool dropping : {false, true}) {
        for (const int delay : {50, 300, 1000}) {
            std::vector<double> overshoot;
            for (int i = 0; i < 15; ++i)
                overshoot.push_back(DetectOnce(dropping, std::chrono::milliseconds(delay)));
            std::sort(overshoot.begin(), overshoot.end());
            std::printf("  %s, door opens after %4d ms: median %.1f, worst %.1f (goal <= %d)\n",
                        dropping ? "dropping port " : "refusing port", delay, overshoot[overshoot.size() / 2],
                        overshoot.back(), dropping ? 120 : 30);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    const qint64 mib = argc > 1 ? std::atoll(argv[1]) : 1024;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    std::signal(SIGPIPE, SIG_IGN);
    Throughput(mib, rounds);
    Detection();
    return 0;
}
