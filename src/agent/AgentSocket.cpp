/*
 * Makes both ends of the agent's Unix stream socket. The listening end is bound under a temporary
 * name, set listening and then renamed to its final path; the client connects to that path and
 * then compares the peer's user id with its own. A failure to listen is thrown, while a failure to
 * connect gives an empty result. Both sockets are close-on-exec, so a program started by exec does
 * not inherit them.
 */
#include "agent/AgentSocket.h"

#include "common/Exception.h"
#include "common/Path.h"
#include "common/Text.h"

#include <cerrno>
#include <cstring>
#include <random>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarrowin {

namespace {

bool UnixAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    // The terminating zero must fit too: with Linux's 108 bytes, the longest path is 107.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

} // namespace

std::optional<unsigned> PeerUserId(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return std::nullopt;
    return peer.uid;
}

void LimitSocketWaits(int fd, int milliseconds) {
    // 2500 ms becomes 2 s and 500000 µs. Zero means no limit at all. A wait that runs out fails
    // with EAGAIN.
    const timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

SocketHandle ListenForClients(const std::string& path, struct stat* bound) {
    const auto fail = [&path](int error) {
        return Exception(u"Cannot listen on " + PathText(path) + u": " + Utf16(std::strerror(error)));
    };
    // Beside the final path, so that the rename stays within one folder. The suffix adds up to ten
    // characters, and the length check covers them.
    const std::string temporary = path + ".new" + std::to_string(std::random_device()() % 1000000);
    sockaddr_un address{};
    if (!UnixAddress(temporary, address))
        throw fail(ENAMETOOLONG);
    SocketHandle listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listening.isOpen())
        throw fail(errno);
    // Born closed to others: the folder is too, but the socket does not rely on it.
    const mode_t mask = ::umask(0177);
    const int bindResult = ::bind(listening.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // The mask belongs to the whole process, so it is put back before the result is looked at,
    // whether bind worked or not.
    const int bindError = errno;
    ::umask(mask);
    if (bindResult != 0)
        throw fail(bindError);
    // A rename keeps the inode and device, so what is read here still identifies the socket at its
    // final path.
    if (bound && ::lstat(temporary.c_str(), bound) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw fail(error);
    }
    // A failed listen skips the rename, which leaves whatever is at path untouched.
    if (::listen(listening.fd(), 64) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        // Saved first, since unlink may change errno.
        const int error = errno;
        ::unlink(temporary.c_str());
        throw fail(error);
    }
    return listening;
}

std::optional<SocketHandle> ConnectToAgent(const std::string& path, int* why) {
    // Cleared at the start, so that the user check below can return nothing with 0 left in it.
    if (why)
        *why = 0;
    sockaddr_un address{};
    if (!UnixAddress(path, address)) {
        if (why)
            *why = ENAMETOOLONG;
        return std::nullopt;
    }
    SocketHandle connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The first failing call ends the test, so errno is that of socket or of connect.
    if (!connection.isOpen() ||
        ::connect(connection.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (why)
            *why = errno;
        return std::nullopt;
    }
    // What it is told and what it answers are profile entries: only this user's agent gets them.
    if (PeerUserId(connection.fd()) != ::geteuid())
        return std::nullopt;
    return connection;
}

} // namespace tarrowin
