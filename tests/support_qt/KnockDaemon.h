#pragma once

#include "support/NetworkNamespace.h"
#include "support_qt/QtBridge.h"
#include "support/WaitFor.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace tarrowin::test {

inline const QString kKnockd = QStringLiteral("/usr/sbin/knockd");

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
