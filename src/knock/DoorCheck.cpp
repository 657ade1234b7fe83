#include "knock/DoorCheck.h"

#include "knock/Socket.h"

#include <sys/socket.h>

namespace tarrowin {

bool DoorAnswers(const SocketAddress& address, quint16 port, int timeoutMs) {
    try {
        SocketHandle socket = OpenSocket(address.family(), SOCK_STREAM, true);
        if (ConnectWithin(socket, address.withPort(port), timeoutMs) == ConnectResult::StillPending) {
            AbandonConnection(socket);
            return false;
        }
        ::shutdown(socket.fd(), SHUT_WR);
        return true;
    } catch (const SocketError&) {
        return false;
    }
}

} // namespace tarrowin
