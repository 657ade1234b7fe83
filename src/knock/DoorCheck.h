#pragma once

#include "common/SocketAddress.h"

#include <QtGlobal>

namespace tarrowin {

// One TCP connection attempt to port on the address, given up to timeoutMs: true when it
// connected (the connection is then closed in order), false when it was refused, failed or got
// no answer in time.
bool DoorAnswers(const SocketAddress& address, quint16 port, int timeoutMs);

} // namespace tarrowin
