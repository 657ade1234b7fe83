/*
 * Sends an open descriptor to another process over a Unix socket, as ancillary data beside a
 * single byte. The check of the socket's kind stands alone, so a caller can make it early, and is
 * repeated before each send.
 */
#include "knock/FdPass.h"

#include "common/Exception.h"
#include "common/Text.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarrowin {

namespace {

std::u16string DescriptorName(int fd) {
    return fd == STDOUT_FILENO ? std::u16string(u"standard output") : u"descriptor " + Number(fd);
}

bool IsUnixSocket(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
        return false;
    int domain = 0;
    socklen_t size = sizeof domain;
    // A socket may be of another family, such as TCP, which cannot carry descriptors.
    return ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) == 0 && domain == AF_UNIX;
}

} // namespace

void CheckCanPassOver(int over) {
    if (!IsUnixSocket(over)) {
        throw Exception(DescriptorName(over) +
                        u" is not a Unix socket: passing the connection needs ssh's ProxyUseFdpass yes");
    }
}

void PassDescriptor(int over, int fd) {
    CheckCanPassOver(over);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // A stream socket delivers ancillary data only along with at least one byte of real data.
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* const rights = CMSG_FIRSTHDR(&message);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    // CMSG_LEN leaves out the trailing padding that CMSG_SPACE counted for the buffer.
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(rights), &fd, sizeof fd);
    ssize_t sent = 0;
    do {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE.
        sent = ::sendmsg(over, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent != 1) {
        throw Exception(u"cannot pass the connection over " + DescriptorName(over) + u": " +
                        Utf16(std::strerror(sent < 0 ? errno : EIO)));
    }
}

} // namespace tarrowin
