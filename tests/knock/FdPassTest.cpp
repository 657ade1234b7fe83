/*
 * Checks that PassDescriptor hands an open socket to another process's end of a Unix socket, and
 * that it throws an explaining Exception when the carrier cannot do it. SocketPair supplies the
 * carrier and ReceiveDescriptor plays the receiving side. The first test follows one loopback TCP
 * connection through the pass, closes the sender's copy and talks through the received one. The
 * second runs a table of unusable carriers and checks the reason and the descriptor number in the
 * error text.
 */
#include "knock/FdPass.h"
#include "knock/Socket.h"
#include "support/LoopbackTcpListener.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tarrowin;
using namespace tarrowin::test;

namespace {

// Owns both ends of a fresh Unix socket pair; an end that is not moved out closes together with
// the pair.
struct SocketPair {
    explicit SocketPair(int type = SOCK_STREAM) {
        int fds[2];
        if (::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds) != 0)
            throw std::runtime_error("socketpair");
        ours = SocketHandle(fds[0]);
        theirs = SocketHandle(fds[1]);
    }
    SocketHandle ours;
    SocketHandle theirs;
};

// Receives a descriptor the way ssh takes it from its ProxyCommand: recvmsg of one byte of data
// with room for one SCM_RIGHTS descriptor.
SocketHandle ReceiveDescriptor(int from) {
    // The control data travels with at least one byte of ordinary data on a stream socket, so room
    // for that byte is needed.
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (::recvmsg(from, &message, MSG_CMSG_CLOEXEC) != 1)
        return {};
    const cmsghdr* rights = CMSG_FIRSTHDR(&message);
    // Exactly one descriptor is accepted: CMSG_LEN leaves out the trailing padding that CMSG_SPACE
    // reserved in the buffer.
    if (!rights || rights->cmsg_level != SOL_SOCKET || rights->cmsg_type != SCM_RIGHTS ||
        rights->cmsg_len != CMSG_LEN(sizeof(int)))
        return {};
    int fd = -1;
    // Copied bytewise, as CMSG_DATA is not guaranteed to be aligned for an int.
    std::memcpy(&fd, CMSG_DATA(rights), sizeof fd);
    return SocketHandle(fd);
}

// The connection passed over a socketpair and closed on this side still carries bytes both ways
// through the descriptor the other end received, which blocks as ssh's own connections do.
TEST(FdPassLoopback, APassedConnectionCarriesBytesBothWays) {
    SocketHandle listener = OpenSocket(AF_INET, SOCK_STREAM);
    const SocketAddress loopback = LoopbackAddress(AF_INET);
    ASSERT_EQ(::bind(listener.fd(), loopback.get(), loopback.size()), 0);
    ASSERT_EQ(::listen(listener.fd(), 1), 0);
    // Non-blocking, as the door wait's connection is.
    SocketHandle connection = OpenSocket(AF_INET, SOCK_STREAM, true);
    const SocketAddress to = loopback.withPort(BoundPort(listener));
    ASSERT_EQ(ConnectWithin(connection, to, 5000), ConnectResult::Connected);
    SocketHandle service(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(service.isOpen());

    SocketPair pair;
    PassDescriptor(pair.ours.fd(), connection.fd());
    // The descriptor in flight keeps its own reference to the connection, so closing this copy
    // before it is received must not end the connection.
    connection.reset();
    SocketHandle received = ReceiveDescriptor(pair.theirs.fd());
    ASSERT_TRUE(received.isOpen());
    // O_NONBLOCK belongs to the open file description that both copies share, so the receiver sees
    // it cleared only if the sending side cleared it.
    EXPECT_EQ(::fcntl(received.fd(), F_GETFL) & O_NONBLOCK, 0); // as a plain connect leaves it

    ASSERT_EQ(::send(received.fd(), "hello", 5, MSG_NOSIGNAL), 5);
    char buffer[8] = {};
    ASSERT_EQ(::recv(service.fd(), buffer, sizeof buffer, 0), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    ASSERT_EQ(::send(service.fd(), "there", 5, MSG_NOSIGNAL), 5);
    ASSERT_EQ(::recv(received.fd(), buffer, sizeof buffer, 0), 5);
    EXPECT_EQ(std::string(buffer, 5), "there");
    received.reset();
    // End of stream arrives only once no descriptor refers to the connection; a leftover copy in
    // this process would leave this blocking recv waiting.
    EXPECT_EQ(::recv(service.fd(), buffer, sizeof buffer, 0), 0); // the only copy closed
}

struct NotPassableCase {
    const char* name;
    // Called inside the loop, so each carrier is opened just before its own attempt.
    std::function<SocketHandle()> over; // what stands where ssh's socketpair should
    const char* message;
};

TEST(FdPassLoopback, AnythingButAUnixSocketOrAGoneReceiverFailsWithWhy) {
    const NotPassableCase cases[] = {
        {"pipe",
         [] {
             int fds[2];
             if (::pipe2(fds, O_CLOEXEC) != 0)
                 throw std::runtime_error("pipe");
             ::close(fds[0]);
             return SocketHandle(fds[1]);
         },
         " is not a Unix socket: passing the connection needs ssh's ProxyUseFdpass yes"},
        {"file", [] { return SocketHandle(::open("/dev/null", O_WRONLY | O_CLOEXEC)); },
         " is not a Unix socket: passing the connection needs ssh's ProxyUseFdpass yes"},
        {"TCP socket", [] { return OpenSocket(AF_INET, SOCK_STREAM); },
         " is not a Unix socket: passing the connection needs ssh's ProxyUseFdpass yes"},
        {"socketpair whose other end closed",
         [] {
             SocketPair pair;
             // Only our end leaves the lambda; the other is closed when the pair is destroyed,
             // which makes the receiver gone before anything is sent.
             return std::move(pair.ours);
         },
         "cannot pass the connection over descriptor "},
    };
    SocketHandle anything = OpenSocket(AF_INET, SOCK_STREAM);
    for (const NotPassableCase& c : cases) {
        SocketHandle over = c.over();
        try {
            PassDescriptor(over.fd(), anything.fd());
            ADD_FAILURE() << c.name << ": passed";
        } catch (const Exception& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(c.message), std::string::npos) << c.name << ": " << text;
            // Two wordings are accepted. For descriptor 7 the text either starts with "descriptor
            // 7" or contains "descriptor 7:", where the colon keeps 7 from matching 71.
            EXPECT_EQ(text.rfind("descriptor " + std::to_string(over.fd()), 0) == 0 ||
                          text.find("descriptor " + std::to_string(over.fd()) + ":") != std::string::npos,
                      true)
                << c.name << ": " << text;
        }
    }
}

} // namespace
