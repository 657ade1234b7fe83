#include "common/FileDescriptor.h"

#include <unistd.h>

namespace tarrowin {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

int FileDescriptor::release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void FileDescriptor::reset() noexcept {
    if (fd_ >= 0) {
        // On Linux the descriptor is gone even when close reports an error, so it is never retried.
        ::close(fd_);
        fd_ = -1;
    }
}

} // namespace tarrowin
