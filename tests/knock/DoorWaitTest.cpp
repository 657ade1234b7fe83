#include "knock/DoorCheck.h"
#include "support/LoopbackTcpListener.h"
#include "support/TcpTable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <sys/socket.h>

using namespace tarrowin;
using namespace tarrowin::test;
using namespace std::chrono_literals;

namespace {

// A loopback port that refuses connections until open() makes it listen.
class LateLoopbackListener {
public:
    LateLoopbackListener() : socket_(OpenSocket(AF_INET, SOCK_STREAM)) {
        const SocketAddress any = LoopbackAddress(AF_INET);
        if (::bind(socket_.fd(), any.get(), any.size()) != 0)
            throw std::runtime_error("cannot bind a loopback port");
        port_ = BoundPort(socket_);
    }
    std::uint16_t port() const { return port_; }
    void open() { ::listen(socket_.fd(), 16); }

private:
    SocketHandle socket_;
    std::uint16_t port_ = 0;
};

const SocketAddress kLoopback = LoopbackAddress(AF_INET);

TEST(DoorWait, AnOpenDoorAnswersAtOnceWithTheConnection) {
    LoopbackTcpListener listener;
    const DoorResult door = WaitForDoor(kLoopback, listener.port(), 3000);
    EXPECT_EQ(door.answer, DoorAnswer::Answered);
    EXPECT_TRUE(door.connection.isOpen());
    EXPECT_LT(door.elapsed, 1000ms);
}

// The door opens while the wait goes on: a refusing port is tried again and again, a dropping one
// gets new attempts beside the unanswered ones. Either is seen well before the kernel's first SYN
// retransmission (one second) would have found it.
TEST(DoorWait, ADoorThatOpensLaterIsSeenSoonAfter) {
    {
        LateLoopbackListener refusing;
        std::thread opener([&] {
            std::this_thread::sleep_for(300ms);
            refusing.open();
        });
        const DoorResult door = WaitForDoor(kLoopback, refusing.port(), 3000);
        opener.join();
        EXPECT_EQ(door.answer, DoorAnswer::Answered);
        EXPECT_TRUE(door.connection.isOpen());
        EXPECT_GE(door.elapsed, 300ms);
        EXPECT_LT(door.elapsed, 1000ms);
    }
    {
        UnansweredLoopbackPort dropping;
        std::thread opener([&] {
            std::this_thread::sleep_for(300ms);
            dropping.open();
        });
        const DoorResult door = WaitForDoor(kLoopback, dropping.port(), 3000);
        opener.join();
        EXPECT_EQ(door.answer, DoorAnswer::Answered);
        EXPECT_GE(door.elapsed, 300ms);
        EXPECT_LT(door.elapsed, 1000ms);
    }
}

TEST(DoorWait, ADoorThatStaysClosedEndsWithWhyAfterTheTimeout) {
    ClosedLoopbackPort refusing;
    const DoorResult refused = WaitForDoor(kLoopback, refusing.port(), 300);
    EXPECT_EQ(refused.answer, DoorAnswer::Refused);
    EXPECT_FALSE(refused.connection.isOpen());
    EXPECT_GE(refused.elapsed, 300ms);

    UnansweredLoopbackPort dropping;
    const DoorResult silent = WaitForDoor(kLoopback, dropping.port(), 300);
    EXPECT_EQ(silent.answer, DoorAnswer::Silent);
    EXPECT_FALSE(silent.connection.isOpen());
    EXPECT_GE(silent.elapsed, 300ms);
}

// The attempts that lost are dropped: nothing of them waits in the kernel for an answer.
TEST(DoorWait, NoAttemptStaysBehind) {
    UnansweredLoopbackPort dropping;
    (void)WaitForDoor(kLoopback, dropping.port(), 350);
    const int pending = ConnectingSocketsTo(dropping.port(), AF_INET);
    ASSERT_GE(pending, 0) << "cannot read /proc/net/tcp";
    EXPECT_EQ(pending, 0);
}

} // namespace
