#pragma once

#include "common/SocketAddress.h"

#include <QtGlobal>

namespace tarrowin {

// What one TCP connection attempt to a door found.
enum class DoorAnswer {
    Answered,    // it connected (and was closed in order)
    Refused,     // the host refused it at once
    Silent,      // nothing came back in the time given
    Unreachable, // it failed in another way (no route, no address, ...)
};

// One TCP connection attempt to port on the address, given up to timeoutMs.
DoorAnswer CheckDoor(const SocketAddress& address, quint16 port, int timeoutMs);

} // namespace tarrowin
