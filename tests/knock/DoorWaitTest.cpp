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

TEST(DoorWaitLoopback, AnOpenDoorAnswersAtOnceWithTheConnection) {
    LoopbackTcpListener listener;
    const DoorResult door = WaitForDoor(kLoopback, listener.port(), 3000);
    EXPECT_EQ(door.answer, DoorAnswer::Answered);
    EXPECT_TRUE(door.connection.isOpen());
    EXPECT_LT(door.elapsed, 1000ms);
}

// The door opens while the wait goes on: a refusing port is tried again and again, a dropping one
// gets new attempts beside the unanswered ones. Either is seen soon after it opened, counted from
// the moment it did (under load the opener itself may be late), well within the 20 ms and 100 ms
// turns of the wait even on a machine several times as busy.
template <typename Port> void ExpectSeenSoonAfterOpening() {
    Port port;
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration openedAfter{};
    std::thread opener([&] {
        std::this_thread::sleep_for(300ms);
        port.open();
        openedAfter = std::chrono::steady_clock::now() - start;
    });
    const DoorResult door = WaitForDoor(kLoopback, port.port(), 10000);
    opener.join();
    EXPECT_EQ(door.answer, DoorAnswer::Answered);
    EXPECT_TRUE(door.connection.isOpen());
    EXPECT_GE(door.elapsed, 300ms);
    EXPECT_LT(door.elapsed - std::chrono::duration_cast<std::chrono::milliseconds>(openedAfter), 700ms);
}

TEST(DoorWaitLoopback, ADoorThatOpensLaterIsSeenSoonAfter) {
    ExpectSeenSoonAfterOpening<LateLoopbackListener>();
    ExpectSeenSoonAfterOpening<UnansweredLoopbackPort>();
}

TEST(DoorWaitLoopback, ADoorThatStaysClosedEndsWithWhyAfterTheTimeout) {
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
TEST(DoorWaitLoopback, NoAttemptStaysBehind) {
    UnansweredLoopbackPort dropping;
    (void)WaitForDoor(kLoopback, dropping.port(), 350);
    const int pending = ConnectingSocketsTo(dropping.port(), AF_INET);
    ASSERT_GE(pending, 0) << "cannot read /proc/net/tcp";
    EXPECT_EQ(pending, 0);
}

} // namespace
