#include "knock/DoorCheck.h"
#include "support/LoopbackTcpListener.h"
#include "support/TcpTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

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

// Against a port that drops SYNs a wait starts an attempt every 100 ms and keeps them open: the
// attempts of one wait and of all that share a budget are capped, and every slot comes back.
struct AttemptCapCase {
    const char* name;
    int waits; // at once, against the same dropping port
    int attemptsPerWait;
    int sharedSlots; // 0: no shared budget
    int timeoutMs;
    int mostExpected; // attempts in SYN-SENT at any moment
};

class DoorWaitAttemptCapLoopback : public ::testing::TestWithParam<AttemptCapCase> {};

TEST_P(DoorWaitAttemptCapLoopback, NeverMoreAttemptsOpenThanAllowed) {
    const AttemptCapCase c = GetParam();
    UnansweredLoopbackPort dropping;
    DoorAttemptBudget budget(c.sharedSlots);
    DoorWaitLimits limits;
    limits.attemptsPerWait = c.attemptsPerWait;
    limits.shared = c.sharedSlots > 0 ? &budget : nullptr;
    std::atomic<bool> waiting{true};
    int most = 0;
    std::thread sampler([&] {
        while (waiting) {
            // The kernel's table is not read at one instant: an attempt given up for a new one
            // can be seen with it in the same read. A cap broken stays broken until the next
            // attempt, so two reads in a row both show it.
            const int first = ConnectingSocketsTo(dropping.port(), AF_INET);
            most = std::max(most, std::min(first, ConnectingSocketsTo(dropping.port(), AF_INET)));
            std::this_thread::sleep_for(5ms);
        }
    });
    std::vector<std::thread> waits;
    std::vector<DoorAnswer> answers(static_cast<std::size_t>(c.waits));
    for (int i = 0; i < c.waits; ++i) {
        waits.emplace_back([&, i] {
            answers[static_cast<std::size_t>(i)] =
                WaitForDoor(kLoopback, dropping.port(), c.timeoutMs, limits).answer;
        });
    }
    for (std::thread& wait : waits)
        wait.join();
    waiting = false;
    sampler.join();
    for (const DoorAnswer answer : answers)
        EXPECT_EQ(answer, DoorAnswer::Silent);
    // Well above one: the cap, not a slow start, is what held them.
    EXPECT_GE(most, std::min(c.mostExpected, 2));
    EXPECT_LE(most, c.mostExpected);
    EXPECT_EQ(ConnectingSocketsTo(dropping.port(), AF_INET), 0);
    if (c.sharedSlots > 0) {
        for (int i = 0; i < c.sharedSlots; ++i)
            EXPECT_TRUE(budget.take()) << "slot " << i << " was not given back";
        EXPECT_FALSE(budget.take());
    }
}

INSTANTIATE_TEST_SUITE_P(Caps, DoorWaitAttemptCapLoopback,
                         ::testing::Values(AttemptCapCase{"PerWait", 1, 3, 0, 1200, 3},
                                           AttemptCapCase{"SharedBudget", 3, 3, 4, 1200, 4},
                                           AttemptCapCase{"DefaultOverALongWait", 1, kDoorAttemptsPerWait, 0,
                                                          3000, kDoorAttemptsPerWait}),
                         [](const ::testing::TestParamInfo<AttemptCapCase>& info) {
                             return std::string(info.param.name);
                         });

// Giving up the oldest attempts for new ones still sees the door as soon as it opens.
TEST(DoorWaitLoopback, ACappedWaitStillSeesTheDoorOpen) {
    UnansweredLoopbackPort dropping;
    std::thread opener([&] {
        std::this_thread::sleep_for(600ms);
        dropping.open();
    });
    DoorWaitLimits limits;
    limits.attemptsPerWait = 2;
    const DoorResult door = WaitForDoor(kLoopback, dropping.port(), 10000, limits);
    opener.join();
    EXPECT_EQ(door.answer, DoorAnswer::Answered);
    EXPECT_TRUE(door.connection.isOpen());
}

// A budget with every slot taken holds new attempts back until one comes free.
TEST(DoorWaitLoopback, AWaitWithNoSlotFreeWaitsForOne) {
    LoopbackTcpListener open;
    DoorAttemptBudget budget(1);
    ASSERT_TRUE(budget.take());
    DoorWaitLimits limits;
    limits.shared = &budget;
    EXPECT_EQ(WaitForDoor(kLoopback, open.port(), 300, limits).answer, DoorAnswer::Silent);
    budget.giveBack();
    EXPECT_EQ(WaitForDoor(kLoopback, open.port(), 3000, limits).answer, DoorAnswer::Answered);
    EXPECT_TRUE(budget.take());
}

// The stop descriptor ends a long wait at once, its attempts dropped.
TEST(DoorWaitLoopback, AStopEndsTheWait) {
    UnansweredLoopbackPort dropping;
    SocketHandle stop(::eventfd(0, EFD_CLOEXEC));
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        const std::uint64_t one = 1;
        ASSERT_EQ(::write(stop.fd(), &one, sizeof one), 8);
    });
    DoorWaitLimits limits;
    limits.stop = stop.fd();
    const DoorResult door = WaitForDoor(kLoopback, dropping.port(), 60000, limits);
    stopper.join();
    EXPECT_EQ(door.answer, DoorAnswer::Silent);
    EXPECT_LT(door.elapsed, 30s);
    EXPECT_EQ(ConnectingSocketsTo(dropping.port(), AF_INET), 0);
}

} // namespace
