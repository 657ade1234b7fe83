#include "knock/DoorForwarder.h"
#include "knock/Socket.h"
#include "support/LoopbackTcpListener.h"
#include "support/StreamBytes.h"
#include "support/WaitFor.h"

#include "KnockTestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <iterator>
#include <string>
#include <future>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tarrowin;
using namespace tarrowin::test;
using namespace std::chrono_literals;

namespace {

const SocketAddress kLoopback = LoopbackAddress(AF_INET);

int ThreadCount() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<int>(std::distance(begin(tasks), end(tasks)));
}

void WriteAll(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            throw std::runtime_error("write failed");
        done += static_cast<std::size_t>(n);
    }
}

// The service behind the door: sends back what each connection sends, and ends its side after
// the client's end. A thread per connection.
class LoopbackEchoServer {
public:
    LoopbackEchoServer() : listener_(ListenOn(kLoopback)), stop_(::eventfd(0, EFD_CLOEXEC)) {
        port_ = BoundPort(listener_);
        acceptor_ = std::thread([this] { serve(); });
    }
    ~LoopbackEchoServer() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(stop_.fd(), &one, sizeof one);
        acceptor_.join();
        for (std::thread& echo : echoes_)
            echo.join();
    }
    std::uint16_t port() const { return port_; }

private:
    void serve() {
        for (;;) {
            pollfd fds[2] = {{listener_.fd(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0)
                return;
            SocketHandle connection(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
            if (connection.isOpen())
                echoes_.emplace_back([c = std::move(connection)] { Echo(c.fd()); });
        }
    }
    static void Echo(int fd) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            if (::send(fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n)
                return;
        }
        ::shutdown(fd, SHUT_WR);
    }

    SocketHandle listener_;
    SocketHandle stop_;
    std::uint16_t port_ = 0;
    std::thread acceptor_;
    std::list<std::thread> echoes_;
};

SocketHandle ConnectTo(std::uint16_t port) {
    SocketHandle socket = OpenSocket(AF_INET, SOCK_STREAM);
    const SocketAddress to = kLoopback.withPort(port);
    if (::connect(socket.fd(), to.get(), to.size()) != 0)
        throw std::runtime_error("cannot connect on loopback");
    return socket;
}

// Sends the bytes (from a thread of its own, so that neither side waits for the other), ends the
// sending side and returns everything that came back.
std::string ExchangeThrough(int socket, const std::string& bytes) {
    std::thread writer([&] {
        WriteAll(socket, bytes);
        ::shutdown(socket, SHUT_WR);
    });
    const std::string back = ReadToEnd(socket);
    writer.join();
    return back;
}

// An opener that connects straight to the service, as one does after the knock has opened it.
struct CountingOpener {
    explicit CountingOpener(std::uint16_t port) : port(port) {}
    SocketHandle operator()(const DoorWaitLimits& limits) const {
        ++*calls;
        DoorResult door = WaitForDoor(kLoopback, port, 5000, limits);
        if (door.answer != DoorAnswer::Answered)
            throw Exception(u"door closed");
        return std::move(door.connection);
    }
    std::uint16_t port;
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
};

// The log lines, kept.
struct LogLines {
    std::function<void(const std::u16string&)> sink() {
        return [this](const std::u16string& line) {
            const std::lock_guard lock(mutex);
            lines.push_back(line);
        };
    }
    std::vector<std::u16string> taken() {
        const std::lock_guard lock(mutex);
        return lines;
    }
    std::mutex mutex;
    std::vector<std::u16string> lines;
};

// A forwarder on a loopback port of its own, run on a thread until the end of the scope.
class RunningForwarder {
public:
    RunningForwarder(SocketHandle listening, DoorForwarderSettings settings)
        : port_(BoundPort(listening)), forwarder_(std::move(listening), std::move(settings)) {
        runner_ = std::thread([this] { forwarder_.run(); });
    }
    ~RunningForwarder() { stopAndJoin(); }
    void stopAndJoin() {
        forwarder_.stop();
        if (runner_.joinable())
            runner_.join();
    }
    std::uint16_t port() const { return port_; }
    DoorForwarder& forwarder() { return forwarder_; }

private:
    std::uint16_t port_ = 0;
    DoorForwarder forwarder_;
    std::thread runner_;
};

std::unique_ptr<RunningForwarder> StartForwarder(DoorForwarderSettings settings) {
    SocketHandle listening = ListenOn(kLoopback);
    return std::make_unique<RunningForwarder>(std::move(listening), std::move(settings));
}

// A hundred connections at once, each with its own bytes, all relayed whole to the service and
// back, while one more connection sits idle through all of them.
TEST(DoorForwarderLoopback, AHundredConnectionsAtOnceComeThroughWhole) {
    LoopbackEchoServer echo;
    CountingOpener opener(echo.port());
    LogLines log;
    auto running = StartForwarder({opener, log.sink()});

    SocketHandle idle = ConnectTo(running->port());
    WriteAll(idle.fd(), "ping");
    char pong[4] = {};
    ASSERT_EQ(::recv(idle.fd(), pong, sizeof pong, MSG_WAITALL), 4);

    constexpr int kConnections = 100;
    std::vector<std::string> sent, received(kConnections);
    for (int i = 0; i < kConnections; ++i)
        sent.push_back(RandomBytes(256 * 1024 + i, static_cast<unsigned>(i)));
    std::vector<std::thread> clients;
    for (int i = 0; i < kConnections; ++i) {
        clients.emplace_back([&, i] {
            SocketHandle client = ConnectTo(running->port());
            received[static_cast<std::size_t>(i)] =
                ExchangeThrough(client.fd(), sent[static_cast<std::size_t>(i)]);
        });
    }
    for (std::thread& client : clients)
        client.join();
    for (int i = 0; i < kConnections; ++i)
        EXPECT_TRUE(received[static_cast<std::size_t>(i)] == sent[static_cast<std::size_t>(i)])
            << "connection " << i;
    EXPECT_EQ(ExchangeThrough(idle.fd(), "still here"), std::string("still here"));
    EXPECT_GE(*opener.calls, 1);
    EXPECT_TRUE(log.taken().empty());
}

// An opener held until the test lets it go, counting its calls; fails while told to.
struct HeldOpener {
    SocketHandle operator()(const DoorWaitLimits& limits) const {
        const int call = ++*calls;
        if (call == 1)
            release->get_future().wait();
        if (*failing)
            throw Exception(u"door closed: the knock went unanswered");
        DoorResult door = WaitForDoor(kLoopback, port, 5000, limits);
        return std::move(door.connection);
    }
    std::uint16_t port;
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
    std::shared_ptr<std::atomic<bool>> failing = std::make_shared<std::atomic<bool>>(false);
};

// The connections that came during an opening are served by it, each with a connection of its
// own once the door is open; a connection after its outcome starts the next one. A failure
// closes every connection that waited for it, is told once, and the next connection is served.
class DoorForwarderOpeningLoopback : public ::testing::TestWithParam<bool> {};

TEST_P(DoorForwarderOpeningLoopback, OneOpeningServesTheConnectionsThatCameDuringIt) {
    const bool fails = GetParam();
    LoopbackEchoServer echo;
    HeldOpener opener{echo.port()};
    *opener.failing = fails;
    LogLines log;
    auto running = StartForwarder({opener, log.sink()});
    DoorForwarder& forwarder = running->forwarder();

    std::vector<SocketHandle> clients;
    clients.push_back(ConnectTo(running->port()));
    ASSERT_TRUE(WaitFor([&] { return forwarder.counts().openings == 1; }));
    constexpr int kLater = 5;
    for (int i = 0; i < kLater; ++i)
        clients.push_back(ConnectTo(running->port()));
    ASSERT_TRUE(WaitFor([&] { return forwarder.counts().waiting == kLater; }));
    opener.release->set_value();
    for (std::size_t i = 0; i < clients.size(); ++i) {
        const std::string bytes = "connection " + std::to_string(i);
        if (fails) {
            EXPECT_EQ(ReadToEnd(clients[i].fd()), std::string()) << i; // closed, nothing sent
        } else {
            EXPECT_EQ(ExchangeThrough(clients[i].fd(), bytes), bytes) << i;
        }
    }
    EXPECT_EQ(*opener.calls, 1);
    const std::vector<std::u16string> lines = log.taken();
    if (fails) {
        EXPECT_EQ(lines, std::vector<std::u16string>{u"door closed: the knock went unanswered"});
    } else {
        EXPECT_TRUE(lines.empty());
    }

    *opener.failing = false;
    SocketHandle next = ConnectTo(running->port());
    EXPECT_EQ(ExchangeThrough(next.fd(), "next"), std::string("next"));
    EXPECT_EQ(*opener.calls, 2);
    EXPECT_TRUE(WaitFor([&] { return forwarder.counts().connections == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Outcome, DoorForwarderOpeningLoopback, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Failed" : "Succeeded");
                         });

// Stopped with a connection relaying, one whose opening waits on a door that drops SYNs and one
// waiting for that opening: run() ends, every client sees its connection close, and no thread
// and no descriptor is left.
TEST(DoorForwarderLoopback, StopEndsEverythingAndLeavesNothingBehind) {
    const int descriptorsBefore = OpenDescriptorCount();
    const int threadsBefore = ThreadCount();
    {
        LoopbackEchoServer echo;
        UnansweredLoopbackPort dropping;
        std::atomic<int> calls{0};
        const DoorOpener opener = [&](const DoorWaitLimits& limits) {
            const bool first = ++calls == 1;
            DoorResult door = WaitForDoor(kLoopback, first ? echo.port() : dropping.port(), 60000, limits);
            if (door.answer != DoorAnswer::Answered)
                throw Exception(u"door closed");
            return std::move(door.connection);
        };
        LogLines log;
        auto running = StartForwarder({opener, log.sink()});
        DoorForwarder& forwarder = running->forwarder();

        SocketHandle relaying = ConnectTo(running->port());
        WriteAll(relaying.fd(), "ping");
        char pong[4] = {};
        ASSERT_EQ(::recv(relaying.fd(), pong, sizeof pong, MSG_WAITALL), 4);
        SocketHandle opening = ConnectTo(running->port());
        ASSERT_TRUE(WaitFor([&] { return forwarder.counts().openings == 2; }));
        SocketHandle waiting = ConnectTo(running->port());
        ASSERT_TRUE(WaitFor([&] { return forwarder.counts().waiting == 1; }));

        running->stopAndJoin();
        EXPECT_EQ(forwarder.counts().connections, 0);
        for (const SocketHandle* client : {&relaying, &opening, &waiting})
            EXPECT_EQ(ReadToEnd(client->fd()), std::string());
        EXPECT_TRUE(log.taken().empty()); // a stop is no failure to tell
    }
    EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

// At the most connections, the next one waits in the listener's queue until one ends.
TEST(DoorForwarderLoopback, ConnectionsBeyondTheMostWaitTheirTurn) {
    LoopbackEchoServer echo;
    CountingOpener opener(echo.port());
    DoorForwarderSettings settings{opener, {}};
    settings.maxConnections = 2;
    auto running = StartForwarder(std::move(settings));
    DoorForwarder& forwarder = running->forwarder();
    SocketHandle first = ConnectTo(running->port());
    SocketHandle second = ConnectTo(running->port());
    ASSERT_TRUE(WaitFor([&] { return forwarder.counts().connections == 2; }));
    const std::uint64_t openings = forwarder.counts().openings;
    SocketHandle third = ConnectTo(running->port()); // in the queue
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(forwarder.counts().connections, 2);
    EXPECT_EQ(forwarder.counts().openings, openings);
    EXPECT_EQ(ExchangeThrough(first.fd(), "first"), std::string("first"));
    EXPECT_EQ(ExchangeThrough(third.fd(), "third"), std::string("third"));
    EXPECT_EQ(ExchangeThrough(second.fd(), "second"), std::string("second"));
}

// TCP urgent data from the client is out of band: the urgent byte is left out, as a plain read
// leaves it out, and the bytes around it go through without the relay stalling at the mark.
TEST(DoorForwarderLoopback, UrgentDataIsLeftOutAndTheBytesAroundItGoThrough) {
    LoopbackEchoServer echo;
    CountingOpener opener(echo.port());
    auto running = StartForwarder({opener, {}});
    SocketHandle client = ConnectTo(running->port());
    const std::string before = RandomBytes(100000, 7), after = RandomBytes(100000, 8);
    std::thread writer([&] {
        WriteAll(client.fd(), before);
        ASSERT_EQ(::send(client.fd(), "!", 1, MSG_OOB), 1);
        WriteAll(client.fd(), after);
        ::shutdown(client.fd(), SHUT_WR);
    });
    const std::string back = ReadToEnd(client.fd());
    writer.join();
    EXPECT_TRUE(back == before + after) << back.size();
}

// A client that resets its connection midway ends the relay and the connection to the service; a
// service that resets ends the client's. The forwarder serves on, and tells the lost one.
TEST(DoorForwarderLoopback, AResetOnEitherSideEndsTheOtherSide) {
    LoopbackTcpListener service;
    std::atomic<int> calls{0};
    const DoorOpener opener = [&](const DoorWaitLimits& limits) {
        ++calls;
        return WaitForDoor(kLoopback, service.port(), 5000, limits).connection;
    };
    LogLines log;
    auto running = StartForwarder({opener, log.sink()});
    DoorForwarder& forwarder = running->forwarder();

    SocketHandle client = ConnectTo(running->port());
    WriteAll(client.fd(), "before the reset");
    ASSERT_TRUE(WaitFor(
        [&] { return !service.connections().empty() && service.connections()[0].bytes.size() == 16; }));
    const linger abort{1, 0};
    ::setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    client.reset();
    const std::vector<AcceptedConnection> ended = service.waitForEnded(1);
    ASSERT_EQ(ended.size(), 1);
    EXPECT_EQ(ended[0].bytes, std::string("before the reset"));
    EXPECT_NE(ended[0].end, StreamEnd::Open);
    EXPECT_TRUE(WaitFor([&] { return forwarder.counts().connections == 0; }));

    // The service's side: a server whose connection is reset at once.
    SocketHandle resetting = ListenOn(kLoopback);
    const std::uint16_t resettingPort = BoundPort(resetting);
    std::thread resetter([&] {
        SocketHandle accepted(::accept4(resetting.fd(), nullptr, nullptr, SOCK_CLOEXEC));
        char buffer[5];
        ::recv(accepted.fd(), buffer, sizeof buffer, MSG_WAITALL);
        ::setsockopt(accepted.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    });
    DoorForwarderSettings settings{[&](const DoorWaitLimits& limits) {
                                       return WaitForDoor(kLoopback, resettingPort, 5000, limits).connection;
                                   },
                                   log.sink()};
    auto second = StartForwarder(std::move(settings));
    SocketHandle victim = ConnectTo(second->port());
    WriteAll(victim.fd(), "hello");
    resetter.join();
    EXPECT_EQ(ReadToEnd(victim.fd()), std::string());
    EXPECT_TRUE(WaitFor([&] { return second->forwarder().counts().connections == 0; }));
    const std::vector<std::u16string> lines = log.taken();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], u"connection through the door lost: Connection reset by peer");
}

// Under the usual limit of 1024 open descriptors a hundred connections still fit, each with all
// it may hold, where 256 would not.
TEST(DoorForwarderLoopback, TheMostConnectionsFitTheDescriptorLimit) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max < 1024)
        GTEST_SKIP() << "the hard limit is below 1024";
    rlimit usual = saved;
    usual.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &usual), 0);
    const int most = DoorForwarder(ListenOn(kLoopback), {}).maxConnections();
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_GE(most, 100);
    EXPECT_LE(most * DoorForwarder::kDescriptorsPerConnection, 1024);
}

struct ListenTextCase {
    const char* text;
    const char* address; // nullptr: not an address
    std::uint16_t port;
};

TEST(DoorForwarder, ListenAddressFromText) {
    const ListenTextCase cases[] = {
        {"2222", "127.0.0.1", 2222},
        {"0.0.0.0:80", "0.0.0.0", 80},
        {"127.0.0.2:65535", "127.0.0.2", 65535},
        {"[::1]:2222", "::1", 2222},
        {"[::]:1", "::", 1},
        {"0", nullptr, 0},
        {"65536", nullptr, 0},
        {"", nullptr, 0},
        {"127.0.0.1:", nullptr, 0},
        {"localhost:22", nullptr, 0}, // numeric only: nothing is looked up
        {"::1:22", nullptr, 0},       // IPv6 goes in brackets
        {"[::1]22", nullptr, 0},
        {"22x", nullptr, 0},
        {"+22", nullptr, 0},
    };
    for (const ListenTextCase& c : cases) {
        const std::optional<SocketAddress> address = ListenAddressFromText(c.text);
        if (!c.address) {
            EXPECT_FALSE(address) << c.text;
            continue;
        }
        ASSERT_TRUE(address) << c.text;
        EXPECT_EQ(address->text(), c.address) << c.text;
        EXPECT_EQ(address->port(), c.port) << c.text;
    }
}

} // namespace
