#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>

namespace tarrowin::test {

inline const QString kKnockd = QStringLiteral("/usr/sbin/knockd");

// Polls a condition every 20 ms until it holds or the timeout passes.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = std::chrono::seconds(15));

// A network namespace of the test's own with its loopback interface up, so that a daemon in it
// sees only the packets of this test. What runs in it is killed when it goes.
class NetworkNamespace {
public:
    NetworkNamespace();
    ~NetworkNamespace();
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    bool ready() const { return up_; }
    const QString& name() const { return name_; }
    // The arguments of "ip" that run a program inside the namespace.
    QStringList exec(const QString& program, const QStringList& args) const {
        return QStringList{"netns", "exec", name_, program} + args;
    }

private:
    static inline int count_ = 0;
    QString name_;
    bool created_ = false;
    bool up_ = false;
};

// Debian's knockd on the namespace's loopback interface, with the doors given as sections of its
// configuration ("%1" in them stands for the daemon's folder). The daemon is killed when this
// goes, and also if the test process dies first.
class KnockDaemon {
public:
    KnockDaemon(const NetworkNamespace& ns, const QString& doors);
    ~KnockDaemon();
    KnockDaemon(const KnockDaemon&) = delete;
    KnockDaemon& operator=(const KnockDaemon&) = delete;

    // True once the daemon has its capture open on lo (it logs that before it reads packets).
    bool waitUntilListening();
    QByteArray log() const;
    QString folder() const { return folder_.path(); }
    QString configPath() const { return folder_.path() + "/knockd.conf"; }

private:
    QTemporaryDir folder_;
    QProcess process_;
};

} // namespace tarrowin::test
