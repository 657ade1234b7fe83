/*
 * Writes a knockd configuration into a temporary folder, starts the daemon through "ip" in the
 * given namespace, and reads its log back from the same folder. Construction only launches the
 * process, so waitUntilListening() has to succeed before a knock is sent.
 */
#include "support_qt/KnockDaemon.h"

#include "support/TestFiles.h"

#include <QFile>

#include <signal.h>
#include <sys/prctl.h>

namespace tarrowin::test {

// If the configuration can't be opened, no process starts and waitUntilListening() returns false.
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
    // Closing flushes the buffered text, which must be on disk before the daemon reads it.
    config.close();
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // "ip netns exec" replaces itself with knockd, so the process is the daemon itself.
    process_.start("ip", NamespaceExec(ns, kKnockd, {"-c", config.fileName(), "-i", "lo"}));
}

KnockDaemon::~KnockDaemon() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished();
    }
}

// Requiring the Running state keeps a daemon that logged the line and then exited from counting as
// ready.
bool KnockDaemon::waitUntilListening() {
    return process_.waitForStarted() && WaitFor([this] {
               return process_.state() == QProcess::Running && log().contains("starting up, listening on lo");
           });
}

QByteArray KnockDaemon::log() const {
    return QByteArray::fromStdString(ReadBytes(folder_.path() + "/knockd.log"));
}

} // namespace tarrowin::test
