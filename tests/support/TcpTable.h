#pragma once

#include <cstdint>

namespace tarrowin::test {

// Connection attempts in SYN-SENT towards a port, from the kernel's table of TCP sockets of the
// family (AF_INET: /proc/net/tcp, AF_INET6: /proc/net/tcp6); -1 when the table cannot be read.
int ConnectingSocketsTo(std::uint16_t port, int family);

} // namespace tarrowin::test
