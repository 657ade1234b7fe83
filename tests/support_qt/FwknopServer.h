#pragma once

#include "common/SocketHandle.h"
#include "support/NetworkNamespace.h"
#include "support_qt/QtBridge.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

namespace tarrowin::test {

// Debian's fwknopd in a network namespace of its own, in UDP server mode on port 62201, with a
// TCP door on every address of the namespace (only 127.0.0.1 unless a test links it to others)
// that iptables closes to new connections until fwknopd adds its rule.
// Keys are made for each server: 32 bytes for Rijndael, 64 for HMAC. Needs root; everything
// goes away with the object (the daemon also if the test process dies first).
class FwknopServer {
public:
    struct Options {
        QString hmacDigest = QStringLiteral("SHA256"); // HMAC_DIGEST_TYPE of access.conf
        QString openPorts;                             // OPEN_PORTS; empty: tcp/doorPort
        bool nat = false; // forwarding and local NAT enabled (fwknopd.conf)
        QString key;      // KEY_BASE64; empty: one made for this server
        QString hmacKey;  // HMAC_KEY_BASE64; empty: one made for this server
    };

    explicit FwknopServer(quint16 doorPort) : FwknopServer(doorPort, Options{}) {}
    FwknopServer(quint16 doorPort, const Options& options);
    ~FwknopServer();
    FwknopServer(const FwknopServer&) = delete;
    FwknopServer& operator=(const FwknopServer&) = delete;

    // Empty when the server runs; else why not (a test skips on a reason starting "SKIP: ").
    const QString& problem() const { return problem_; }
    const std::string& namespaceName() const { return namespace_.name(); }
    const NetworkNamespace& network() const { return namespace_; }
    quint16 doorPort() const { return doorPort_; }
    // The door's listening socket (on 127.0.0.1 in the namespace): its connections wait here.
    int doorSocket() const { return door_.fd(); }
    const QString& key() const { return key_; }
    const QString& hmacKey() const { return hmacKey_; }

    // The "SP" command that opens the door with this server's keys.
    QString command() const;
    // What fwknopd wrote so far.
    QByteArray log();
    // Waits until the log holds text the given number of times; false after timeoutMs.
    bool waitForLog(const QByteArray& text, int times = 1, int timeoutMs = 15000);
    // The rules fwknopd added to its chain (FWKNOP_FORWARD and FWKNOP_PREROUTING of the nat
    // table are the others).
    QByteArray rules(const QString& chain = QStringLiteral("FWKNOP_INPUT")) const;
    // The arguments of "ip" that run a program inside the namespace.
    QStringList exec(const QString& program, const QStringList& args) const {
        return NamespaceExec(namespace_, program, args);
    }
    // Runs fn with the calling thread in the namespace; threads it starts stay there.
    bool inNamespace(const std::function<void()>& fn) const { return namespace_.enter(fn); }

private:
    NetworkNamespace namespace_; // goes last: what runs in it ends first
    QString problem_;
    quint16 doorPort_;
    QString key_;
    QString hmacKey_;
    QTemporaryDir folder_;
    QProcess daemon_;
    QByteArray log_;
    SocketHandle door_;
};

} // namespace tarrowin::test
