/*
 * Counts the rows of the kernel's TCP socket table that have the wanted remote port and state.
 */
#include "support/TcpTable.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/socket.h>

namespace tarrowin::test {

int ConnectingSocketsTo(std::uint16_t port, int family) {
    std::ifstream table(family == AF_INET6 ? "/proc/net/tcp6" : "/proc/net/tcp");
    if (!table)
        return -1;
    char remote[8];
    // The table writes a port as four upper-case hex digits after the address, so 443 is looked
    // for as ":01BB".
    std::snprintf(remote, sizeof remote, ":%04X", port);
    int count = 0;
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string slot, local, rem, state;
        // sl local_address rem_address st ...; state 02 is SYN-SENT.
        if (fields >> slot >> local >> rem >> state && rem.ends_with(remote) && state == "02")
            ++count;
    }
    return count;
}

} // namespace tarrowin::test
