#include "common/SocketHandle.h"

#include <unistd.h>

namespace tarrowin {

SocketHandle& SocketHandle::operator=(SocketHandle&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

int SocketHandle::release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void SocketHandle::reset() noexcept {
    if (fd_ >= 0) {
        // On Linux the descriptor is gone even when close reports an error, so it is never retried.
        ::close(fd_);
        fd_ = -1;
    }
}

} // namespace tarrowin
