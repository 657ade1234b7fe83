// The door forwarder as a relay: one connection's throughput through it on loopback, each way on
// its own (client to service, service to client), beside socat (Debian package) listening and
// connecting the same way (socat TCP-LISTEN:... TCP:...). The time runs from the client's connect
// to the last byte's arrival; the door opening in the forwarder is a plain connect to the service,
// as socat's is. Best of ROUNDS.
// Usage: bench_listen_forwarder [MiB] [ROUNDS]
#include "knock/DoorForwarder.h"
#include "knock/Socket.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace tarrowin;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kSocat = "/usr/bin/socat";
const SocketAddress kLoopback = SocketAddress::IPv4(0x7F000001);

std::uint16_t PortOf(const SocketHandle& socket) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    ::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &size);
    return SocketAddress::FromSockaddr(reinterpret_cast<const sockaddr*>(&address), size)->port();
}

// A loopback port nobody listens on, for socat to take.
std::uint16_t FreePort() {
    SocketHandle socket = ListenOn(kLoopback);
    return PortOf(socket);
}

void Send(int fd, std::int64_t size) {
    static const std::vector<char> chunk(1 << 16);
    for (std::int64_t left = size; left > 0;) {
        const ssize_t n = ::send(
            fd, chunk.data(), static_cast<size_t>(std::min<std::int64_t>(left, chunk.size())), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        left -= n;
    }
    ::shutdown(fd, SHUT_WR);
}

// Reads to the end; returns when the last byte arrived and how many came.
std::pair<Clock::time_point, std::int64_t> Receive(int fd) {
    std::vector<char> buffer(1 << 16);
    std::int64_t got = 0;
    Clock::time_point last = Clock::now();
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0)
            return {last, got};
        got += n;
        last = Clock::now();
    }
}

// Connects to the relay's port, trying again while it is not listening yet; returns the socket.
SocketHandle ConnectWhenListening(std::uint16_t port) {
    const SocketAddress to = kLoopback.withPort(port);
    for (int i = 0; i < 5000; ++i) {
        SocketHandle socket = OpenSocket(AF_INET, SOCK_STREAM);
        if (::connect(socket.fd(), to.get(), to.size()) == 0)
            return socket;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::fprintf(stderr, "nothing listens on port %u\n", port);
    std::exit(1);
}

// One connection through whatever listens on relayPort to the service: size bytes one way.
// Returns the seconds from the connect to the last byte.
double MoveOnce(SocketHandle& service, std::uint16_t relayPort, std::int64_t size, bool upload) {
    SocketHandle client = ConnectWhenListening(relayPort);
    const auto begin = Clock::now();
    SocketHandle accepted(::accept4(service.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    std::pair<Clock::time_point, std::int64_t> end;
    int sender = upload ? client.fd() : accepted.fd();
    int receiver = upload ? accepted.fd() : client.fd();
    std::thread reader([&] { end = Receive(receiver); });
    Send(sender, size);
    reader.join();
    if (end.second != size)
        std::fprintf(stderr, "only %lld of %lld bytes came through\n", static_cast<long long>(end.second),
                     static_cast<long long>(size));
    return std::chrono::duration<double>(end.first - begin).count();
}

double ThroughForwarder(SocketHandle& service, std::int64_t size, bool upload) {
    const std::uint16_t servicePort = PortOf(service);
    DoorForwarderSettings settings;
    settings.openDoor = [servicePort](const DoorWaitLimits& limits) {
        DoorResult door = WaitForDoor(kLoopback, servicePort, 5000, limits);
        if (door.answer != DoorAnswer::Answered)
            throw Exception(u"door closed");
        return std::move(door.connection);
    };
    SocketHandle listening = ListenOn(kLoopback);
    const std::uint16_t port = PortOf(listening);
    DoorForwarder forwarder(std::move(listening), std::move(settings));
    std::thread runner([&] { forwarder.run(); });
    const double seconds = MoveOnce(service, port, size, upload);
    forwarder.stop();
    runner.join();
    return seconds;
}

double ThroughSocat(SocketHandle& service, std::int64_t size, bool upload, bool bigBuffer) {
    const std::uint16_t port = FreePort();
    std::vector<std::string> command{kSocat};
    if (bigBuffer) {
        command.insert(command.end(), {"-b", "65536"});
    }
    command.push_back("TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr");
    command.push_back("TCP:127.0.0.1:" + std::to_string(PortOf(service)));
    std::vector<char*> argv;
    for (std::string& word : command)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, kSocat, nullptr, nullptr, argv.data(), environ) != 0) {
        std::perror("posix_spawn socat");
        std::exit(1);
    }
    const double seconds = MoveOnce(service, port, size, upload);
    ::kill(pid, SIGTERM); // socat lingers a moment after one direction has ended
    int status = 0;
    ::waitpid(pid, &status, 0);
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    const std::int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    std::signal(SIGPIPE, SIG_IGN);
    struct stat st {};
    const bool haveSocat = ::stat(kSocat, &st) == 0;
    SocketHandle service = ListenOn(kLoopback);
    const std::int64_t size = mib << 20;
    std::printf("one connection through a listening relay, %lld MiB over loopback, best of %d (MB/s):\n",
                static_cast<long long>(mib), rounds);
    for (const bool upload : {true, false}) {
        double best[3] = {1e9, 1e9, 1e9};
        for (int round = 0; round < rounds; ++round) {
            best[0] = std::min(best[0], ThroughForwarder(service, size, upload));
            if (haveSocat) {
                best[1] = std::min(best[1], ThroughSocat(service, size, upload, true));
                best[2] = std::min(best[2], ThroughSocat(service, size, upload, false));
            }
        }
        const auto rate = [size](double seconds) { return static_cast<double>(size) / seconds / 1e6; };
        std::printf("  %s: forwarder %.0f, socat -b 65536 %.0f, socat (8 KiB default) %.0f; "
                    "ratio to the faster socat %.2f (goal >= 1.0)\n",
                    upload ? "client -> service" : "service -> client", rate(best[0]),
                    haveSocat ? rate(best[1]) : 0.0, haveSocat ? rate(best[2]) : 0.0,
                    haveSocat ? std::min(best[1], best[2]) / best[0] : 0.0);
    }
    return 0;
}
