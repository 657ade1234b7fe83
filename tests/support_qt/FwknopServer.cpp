/*
 * Runs a real fwknopd in a network namespace, beside a listening door port that iptables closes to
 * new connections. The constructor goes from checks to firewall rule, listener, configuration and
 * daemon, and stops at the first failure with the reason in problem_. After that, log() gathers
 * the daemon's output and waitForLog() polls it, while rules() asks iptables for the current
 * state.
 */
#include "support_qt/FwknopServer.h"

#include "support/RunQuietly.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarrowin::test {

namespace {

const QString kFwknopd = QStringLiteral("/usr/sbin/fwknopd");

// size counts raw bytes: 32 of them become 44 Base64 characters.
QString RandomKey(int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(bytes.toBase64());
}

bool WriteFile(const QString& path, const QString& text) {
    QFile file(path);
    // fwknopd wants its files readable by their owner alone.
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) == text.toUtf8().size() &&
           file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

} // namespace

FwknopServer::FwknopServer(quint16 doorPort, const Options& options)
    : doorPort_(doorPort), key_(options.key.isEmpty() ? RandomKey(32) : options.key),
      hmacKey_(options.hmacKey.isEmpty() ? RandomKey(64) : options.hmacKey) {
    if (::geteuid() != 0) {
        problem_ = QStringLiteral("SKIP: fwknopd changes a firewall and the test makes a network namespace: "
                                  "both need root");
        return;
    }
    if (!QFileInfo::exists(kFwknopd)) {
        problem_ = QStringLiteral("fwknopd is missing: run scripts/bootstrap");
        return;
    }
    if (!namespace_.ready()) {
        problem_ = QString::fromStdString(namespace_.problem());
        return;
    }
    // The rule is appended, so one inserted ahead of it can let a connection in. Matching NEW
    // alone leaves connections already set up working after such a rule is gone.
    if (RunQuietly("ip",
                   StdArgs(exec("iptables", {"-A", "INPUT", "-p", "tcp", "--dport", QString::number(doorPort),
                                             "-m", "conntrack", "--ctstate", "NEW", "-j", "DROP"}))) != 0) {
        problem_ = QStringLiteral("iptables could not close the door port");
        return;
    }
    // A socket belongs to the namespace it is created in, so it is made inside. door_ is set only
    // after listen succeeded, which the check below relies on.
    inNamespace([this] {
        SocketHandle door(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_in at{AF_INET, htons(doorPort_), {htonl(INADDR_ANY)}, {}};
        if (door.isOpen() && ::bind(door.fd(), reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 &&
            ::listen(door.fd(), 64) == 0)
            door_ = std::move(door);
    });
    if (!door_.isOpen()) {
        problem_ = QStringLiteral("could not listen on the door port");
        return;
    }
    const QString dir = folder_.path();
    // With its UDP server on, fwknopd takes knocks from a socket instead of capturing packets.
    // arg() fills the lowest number left: both %1 of the first file get the same Y or N, and in
    // the second the ports take %1 before the keys and the digest type take %2 to %4.
    if (!WriteFile(dir + "/fwknopd.conf", QStringLiteral("PCAP_INTF lo;\n"
                                                         "ENABLE_UDP_SERVER Y;\n"
                                                         "UDPSERV_PORT 62201;\n"
                                                         "FIREWALL_EXE /usr/sbin/iptables;\n"
                                                         "ENABLE_IPT_FORWARDING %1;\n"
                                                         "ENABLE_IPT_LOCAL_NAT %1;\n")
                                              .arg(options.nat ? "Y" : "N")) ||
        !WriteFile(dir + "/access.conf", QStringLiteral("SOURCE ANY\n"
                                                        "OPEN_PORTS %1\n"
                                                        "KEY_BASE64 %2\n"
                                                        "HMAC_KEY_BASE64 %3\n"
                                                        "HMAC_DIGEST_TYPE %4\n"
                                                        "FW_ACCESS_TIMEOUT 60\n")
                                             .arg(options.openPorts.isEmpty() ? QStringLiteral("tcp/%1").arg(doorPort)
                                                                              : options.openPorts)
                                             .arg(key_, hmacKey_, options.hmacDigest))) {
        problem_ = QStringLiteral("could not write fwknopd's configuration");
        return;
    }
    // Runs in the child before exec and stays in force after it: the kernel kills the daemon when
    // the thread that started it ends, even if the test crashes.
    daemon_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // log() reads standard output, so standard error has to be merged into it.
    daemon_.setProcessChannelMode(QProcess::MergedChannels);
    // "ip netns exec" replaces itself with fwknopd; -f keeps it in the foreground, logging to stderr.
    daemon_.start("ip", exec(kFwknopd, {"-f", "-v", "-c", dir + "/fwknopd.conf", "-a", dir + "/access.conf",
                                        "-d", dir + "/digest.cache", "-p", dir + "/fwknopd.pid", "-r", dir}));
    if (!waitForLog("Kicking off UDP server"))
        problem_ = QStringLiteral("fwknopd did not start:\n") + QString::fromUtf8(log());
}

FwknopServer::~FwknopServer() {
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.kill();
        // The killed process must be collected before its QProcess is destroyed.
        daemon_.waitForFinished();
    }
    door_ = SocketHandle();
}

// Names doorPort_ even when options.openPorts listed other ports; for port 22 the text starts with
// "SP A:tcp/22".
QString FwknopServer::command() const {
    return QStringLiteral("SP A:tcp/%1 K:%2 H:%3").arg(doorPort_).arg(key_, hmacKey_);
}

QByteArray FwknopServer::log() {
    // readAll() hands out each byte once, so log_ keeps everything since the start.
    log_ += daemon_.readAll();
    return log_;
}

// times counts from the daemon's start, not from this call: to wait for a second line of the same
// text, pass 2.
bool FwknopServer::waitForLog(const QByteArray& text, int times, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (log().count(text) < times) {
        // Reads once more before giving up, as the last output may have come just before the
        // daemon ended or the time ran out.
        if (deadline.hasExpired() || daemon_.state() == QProcess::NotRunning)
            return log().count(text) >= times;
        daemon_.waitForReadyRead(50);
    }
    return true;
}

QByteArray FwknopServer::rules(const QString& chain) const {
    QProcess p;
    // Chains other than FWKNOP_PREROUTING are looked up in the filter table. A missing chain gives
    // an empty result, since iptables reports it on standard error.
    const QString table = chain == QLatin1String("FWKNOP_PREROUTING") ? "nat" : "filter";
    p.start("ip", exec("iptables", {"-t", table, "-S", chain}));
    p.waitForFinished(30000);
    return p.readAllStandardOutput();
}

} // namespace tarrowin::test
