/*
 * Creates and removes network namespaces through the ip command and runs knockd inside them. A
 * daemon's configuration is written to its own folder before it starts, and its log in that folder
 * is what tells when it is listening. Constructors report no errors: callers have to ask ready()
 * and waitUntilListening() before they go on.
 */
#include "NetworkNamespace.h"

#include <QCoreApplication>
#include <QFile>

#include <csignal>
#include <thread>

#include <signal.h>
#include <sys/prctl.h>

namespace tarrowin::test {

// The condition is tested before the clock, so it is tried at least once even with a timeout of
// zero, and once more after the last sleep.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

NetworkNamespace::NetworkNamespace()
    : name_(QStringLiteral("tarrowin-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(++count_)) {
    // Creation and link setup are recorded apart, so a namespace whose lo did not come up is still
    // deleted.
    created_ = QProcess::execute("ip", {"netns", "add", name_}) == 0;
    up_ = created_ && QProcess::execute("ip", {"-n", name_, "link", "set", "lo", "up"}) == 0;
}

NetworkNamespace::~NetworkNamespace() {
    if (created_) {
        // What the test started in it (a door's listener) ends with it.
        QProcess pids;
        pids.start("ip", {"netns", "pids", name_});
        pids.waitForFinished();
        for (const QByteArray& pid : pids.readAllStandardOutput().split('\n')) {
            // The output ends in a line break, so the last piece is empty and converts to 0.
            // Passing 0 to kill would hit the test's own process group.
            if (pid.toInt() > 0) {
                ::kill(pid.toInt(), SIGKILL);
            }
        }
        QProcess::execute("ip", {"netns", "del", name_});
    }
}

KnockDaemon::KnockDaemon(const NetworkNamespace& ns, const QString& doors) {
    const QString dir = folder_.path();
    QFile config(configPath());
    if (!config.open(QIODevice::WriteOnly)) {
        return;
    }
    config.write(QStringLiteral("[options]\n"
                                "    LogFile = %1/knockd.log\n"
                                "    PidFile = %1/knockd.pid\n"
                                "    Interface = lo\n")
                     .arg(dir)
                     .toUtf8() +
                 QString(doors).replace(QLatin1String("%1"), dir).toUtf8());
    // Closing writes out the buffered text, which the daemon needs complete when it starts.
    config.close();
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // "ip netns exec" replaces itself with knockd, so the process is the daemon itself.
    process_.start("ip", ns.exec(kKnockd, {"-c", config.fileName(), "-i", "lo"}));
}

KnockDaemon::~KnockDaemon() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished();
    }
}

bool KnockDaemon::waitUntilListening() {
    return process_.waitForStarted() && WaitFor([this] {
               return process_.state() == QProcess::Running && log().contains("starting up, listening on lo");
           });
}

QByteArray KnockDaemon::log() const {
    QFile file(folder_.path() + "/knockd.log");
    // Before the daemon has made its log this gives an empty text, so polling can begin early.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace tarrowin::test
