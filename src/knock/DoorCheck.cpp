#include "knock/DoorCheck.h"

#include "knock/Socket.h"

#include <cerrno>
#include <sys/socket.h>

namespace tarrowin {

DoorAnswer CheckDoor(const SocketAddress& address, quint16 port, int timeoutMs) {
    try {
        SocketHandle socket = OpenSocket(address.family(), SOCK_STREAM, true);
        if (ConnectWithin(socket, address.withPort(port), timeoutMs) == ConnectResult::StillPending) {
            AbandonConnection(socket);
            return DoorAnswer::Silent;
        }
        ::shutdown(socket.fd(), SHUT_WR);
        return DoorAnswer::Answered;
    } catch (const SocketError& e) {
        return e.code() == ECONNREFUSED ? DoorAnswer::Refused : DoorAnswer::Unreachable;
    }
}

} // namespace tarrowin
