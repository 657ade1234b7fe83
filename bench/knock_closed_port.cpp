// Times N TCP knocks on a closed loopback port, without auto delay, three ways in one run:
// KnockTcp in this process, the tarrowin-knock program, and Debian's knock client (/usr/bin/knock,
// package knockd) with the same N ports. Each is measured over several rounds and the best round
// counts. Usage: bench_knock_closed_port [N] [ROUNDS]
#include "knock/NetworkKnock.h"
#include "knock/Socket.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <arpa/inet.h>
#include <sys/socket.h>

using namespace tarrowin;

namespace {

const QString kKnockClient = QStringLiteral("/usr/bin/knock");
const QString kTarrowinKnock = QStringLiteral(TARROWIN_BINARY_DIR "/src/tarrowin-knock");

class SilentContext : public KnockContext {
public:
    std::u16string hostText() override { return u"127.0.0.1"; }
    void appendLog(const std::u16string&) override { ++reports; }
    void showMessage(const std::u16string&) override { ++reports; }
    int reports = 0;
};

// Keeps a loopback port bound but not listening: every knock on it is refused.
SocketHandle BindClosedPort(quint16& port) {
    SocketHandle socket = OpenIPv4Socket(SOCK_STREAM);
    sockaddr_in sa = IPv4SocketAddress(0x7F000001, 0);
    socklen_t len = sizeof sa;
    if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
        ::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        std::perror("bind");
        std::exit(1);
    }
    port = ntohs(sa.sin_port);
    return socket;
}

// Runs a program to its end; returns the elapsed nanoseconds, or -1 if it failed.
qint64 TimeProgram(const QString& program, const QStringList& args) {
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, args);
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        return -1;
    }
    return timer.nsecsElapsed();
}

void Report(const char* what, qint64 bestNs, int n) {
    std::printf("%-34s %10.2f us per knock (%d knocks in %.2f ms)\n", what, bestNs / 1000.0 / n, n,
                bestNs / 1e6);
}

} // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    quint16 port = 0;
    const SocketHandle closed = BindClosedPort(port);

    QString command = QStringLiteral("PK");
    QStringList knockArgs{QStringLiteral("127.0.0.1")};
    for (int i = 0; i < n; ++i) {
        command += QStringLiteral("T%1").arg(port);
        knockArgs << QString::number(port);
    }
    const bool haveClient = QFileInfo(kKnockClient).isExecutable();

    qint64 bestOurs = std::numeric_limits<qint64>::max();
    qint64 bestCli = std::numeric_limits<qint64>::max();
    qint64 bestClient = std::numeric_limits<qint64>::max();
    SilentContext ctx;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < n; ++i) {
            KnockTcp(port, ctx);
        }
        bestOurs = std::min(bestOurs, timer.nsecsElapsed());
        if (const qint64 t = TimeProgram(kTarrowinKnock, {"--no-auto-delay", "127.0.0.1", command}); t >= 0) {
            bestCli = std::min(bestCli, t);
        }
        if (haveClient) {
            if (const qint64 t = TimeProgram(kKnockClient, knockArgs); t >= 0) {
                bestClient = std::min(bestClient, t);
            }
        }
    }

    std::printf("%d TCP knocks on closed port 127.0.0.1:%u, best of %d rounds\n", n, port, rounds);
    Report("KnockTcp (in process)", bestOurs, n);
    Report("tarrowin-knock (whole program)", bestCli, n);
    if (!haveClient) {
        std::printf("knock client: %s not found (install package knockd)\n", qPrintable(kKnockClient));
        return 0;
    }
    Report("knock (Debian knockd package)", bestClient, n);
    std::printf("ratio tarrowin-knock / knock: %.2f\n", double(bestCli) / double(bestClient));
    std::printf("ratio KnockTcp / knock:       %.2f\n", double(bestOurs) / double(bestClient));
    if (ctx.reports != 0) {
        std::printf("warning: %d knocks reported something\n", ctx.reports);
    }
    return 0;
}
