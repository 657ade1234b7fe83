// Times one Single Packet Authorization send as a whole process: tarrowin-knock with an "SP"
// command against Debian's fwknop client (package fwknop-client) sending the same request (same
// access, allow address, keys and port) to a UDP receiver on 127.0.0.1. The two run in turns; for
// each the median of the runs counts. For where the start of tarrowin-knock goes, it also times
// `tarrowin-knock --version`, a "PK" knock of one UDP port, `tarrowin-knock --list` of a missing
// file (a profile mode, in the same program), programs that only load QtCore, only the shared
// libcrypto, or only Nettle and libidn2, and /bin/true.
// Usage: bench_spa_send [RUNS]
#include "spa/SpaKeys.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarrowin;

namespace {

const std::string kTarrowinKnock = TARROWIN_BINARY_DIR "/src/tarrowin-knock";
const std::string kFwknop = "/usr/bin/fwknop";

// Runs argv to its end with standard output and error on /dev/null; returns the elapsed
// microseconds, or -1 when it failed.
double TimeRun(const std::vector<std::string>& argv, int expectedStatus = 0) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int status = 0;
    const bool ok = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0 &&
                    ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
                    WEXITSTATUS(status) == expectedStatus;
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    return ok ? std::chrono::duration<double, std::micro>(end - start).count() : -1;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Takes the datagrams that arrived, waiting up to waitMs for each; their number.
int Drain(int fd, int waitMs) {
    int n = 0;
    char buffer[2048];
    while (::poll(std::vector<pollfd>{{fd, POLLIN, 0}}.data(), 1, waitMs) > 0 &&
           ::recv(fd, buffer, sizeof buffer, 0) > 0)
        ++n;
    return n;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    if (::access(kFwknop.c_str(), X_OK) != 0) {
        std::printf("fwknop is missing (package fwknop-client): run scripts/bootstrap\n");
        return 0;
    }
    const int receiver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{AF_INET, 0, {htonl(INADDR_LOOPBACK)}, {}};
    socklen_t size = sizeof at;
    if (::bind(receiver, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::getsockname(receiver, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
        std::perror("bind");
        return 1;
    }
    const std::string port = std::to_string(ntohs(at.sin_port));
    const SpaKeyPair keys = GenerateSpaKeys();
    const std::string key = KeyBase64(keys.rijndaelKey);
    const std::string hmacKey = KeyBase64(keys.hmacKey);

    // fwknop reads (and would otherwise create) ~/.fwknoprc: it gets an empty one of its own.
    QTemporaryDir folder;
    const std::string rc = (folder.path() + QStringLiteral("/fwknoprc")).toStdString();
    QFile rcFile(QString::fromStdString(rc));
    if (!rcFile.open(QIODevice::WriteOnly) || rcFile.write("[default]\n") < 0 ||
        !rcFile.setPermissions(QFile::ReadOwner | QFile::WriteOwner)) {
        std::printf("cannot write %s\n", rc.c_str());
        return 1;
    }
    rcFile.close();

    const std::vector<std::string> ours = {kTarrowinKnock, "127.0.0.1",
                                           "SP A:tcp/22 K:" + key + " H:" + hmacKey + " P:" + port +
                                               " S:127.0.0.1"};
    const std::vector<std::string> theirs = {kFwknop,     "--rc-file",
                                             rc,          "-A",
                                             "tcp/22",    "-a",
                                             "127.0.0.1", "-D",
                                             "127.0.0.1", "-p",
                                             port,        "--key-base64-rijndael",
                                             key,         "--key-base64-hmac",
                                             hmacKey,     "--use-hmac"};
    const std::vector<std::string> version = {kTarrowinKnock, "--version"};
    const std::vector<std::string> portKnock = {kTarrowinKnock, "--no-auto-delay", "127.0.0.1", "PKU" + port};
    const std::vector<std::string> nothing = {"/bin/true"};
    const std::vector<std::string> list = {kTarrowinKnock, "--list", "--file", "/nonexistent/knock.klf"};
    const std::vector<std::string> qtOnly = {TARROWIN_BINARY_DIR "/bench/qtcore_only"};
    const std::vector<std::string> cryptoOnly = {TARROWIN_BINARY_DIR "/bench/crypto_only"};
    const std::vector<std::string> nettleOnly = {TARROWIN_BINARY_DIR "/bench/nettle_only"};

    int datagrams = 0;
    std::vector<double> oursTimes, theirTimes, versionTimes, knockTimes, nothingTimes, listTimes, qtTimes,
        cryptoTimes, nettleTimes;
    for (int i = 0; i < runs; ++i) {
        for (auto [argvOf, times] :
             {std::pair{&ours, &oursTimes}, std::pair{&theirs, &theirTimes},
              std::pair{&version, &versionTimes}, std::pair{&portKnock, &knockTimes},
              std::pair{&nothing, &nothingTimes}, std::pair{&qtOnly, &qtTimes},
              std::pair{&cryptoOnly, &cryptoTimes}, std::pair{&nettleOnly, &nettleTimes}}) {
            const double us = TimeRun(*argvOf);
            if (us < 0) {
                std::printf("%s failed\n", (*argvOf)[0].c_str());
                return 1;
            }
            times->push_back(us);
        }
        // Exits 6 (no such file).
        listTimes.push_back(TimeRun(list, 6));
        // Taken as they come, so that the receiver's buffer never drops one.
        datagrams += Drain(receiver, 0);
    }
    datagrams += Drain(receiver, 200);
    ::close(receiver);

    std::printf("one SPA send as a whole process, median of %d runs each (microseconds):\n", runs);
    std::printf("  tarrowin-knock HOST 'SP ...'   %8.0f\n", Median(oursTimes));
    std::printf("  fwknop (Debian) same request   %8.0f\n", Median(theirTimes));
    std::printf("  ratio (goal <= 1.0)            %8.2f\n", Median(oursTimes) / Median(theirTimes));
    std::printf("  tarrowin-knock --version       %8.0f\n", Median(versionTimes));
    std::printf("  tarrowin-knock HOST PKU<port>  %8.0f\n", Median(knockTimes));
    std::printf("  tarrowin-knock --list (full)   %8.0f\n", Median(listTimes));
    std::printf("  a program loading only QtCore  %8.0f\n", Median(qtTimes));
    std::printf("  a program loading libcrypto.so %8.0f\n", Median(cryptoTimes));
    std::printf("  one loading Nettle and libidn2 %8.0f\n", Median(nettleTimes));
    std::printf("  /bin/true                      %8.0f\n", Median(nothingTimes));
    std::printf("  datagrams received             %8d of %d\n", datagrams, 3 * runs);
    return 0;
}
