#include "support/TcpTable.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <sys/socket.h>

namespace tarrowin::test {

int ConnectingSocketsTo(quint16 port, int family) {
    QFile table(family == AF_INET6 ? QStringLiteral("/proc/net/tcp6") : QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray remote = QByteArray(":") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    int count = 0;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // sl local_address rem_address st ...; state 02 is SYN-SENT.
        if (fields.size() > 3 && fields[2].endsWith(remote) && fields[3] == "02")
            ++count;
    }
    return count;
}

} // namespace tarrowin::test
