/*
 * Both calls do no work and report success; startup accepts a null data pointer.
 */
#include "icmp/SocketStartup.h"

namespace tarrowin::platform {

int WSAStartup(std::uint16_t versionRequested, TWSAData* data) {
    if (data) {
        data->wVersion = versionRequested;
        data->wHighVersion = versionRequested;
    }
    return 0;
}

int WSACleanup() {
    return 0;
}

} // namespace tarrowin::platform
