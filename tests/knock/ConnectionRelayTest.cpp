#include "knock/ConnectionRelay.h"
#include "support/LoopbackTcpListener.h"
#include "support/StreamBytes.h"
#include "support/TempDir.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

using namespace tarrowin;
using namespace tarrowin::test;
using namespace std::chrono_literals;

namespace {

// Both ends of a TCP connection on loopback: the relay's and the peer's.
struct TcpPair {
    SocketHandle relayEnd;
    SocketHandle peer;
};

TcpPair ConnectedPair() {
    SocketHandle listener = OpenSocket(AF_INET, SOCK_STREAM);
    const SocketAddress loopback = LoopbackAddress(AF_INET);
    if (::bind(listener.fd(), loopback.get(), loopback.size()) != 0 || ::listen(listener.fd(), 1) != 0)
        throw std::runtime_error("cannot listen on loopback");
    TcpPair pair;
    pair.relayEnd = OpenSocket(AF_INET, SOCK_STREAM);
    const SocketAddress to = loopback.withPort(BoundPort(listener));
    if (::connect(pair.relayEnd.fd(), to.get(), to.size()) != 0)
        throw std::runtime_error("cannot connect on loopback");
    pair.peer = SocketHandle(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    return pair;
}

void WriteAll(int fd, const std::string& bytes) {
    for (std::ptrdiff_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, static_cast<size_t>(bytes.size() - done));
        if (n <= 0)
            throw std::runtime_error("write failed");
        done += n;
    }
}

// A pipe whose two ends close with it.
struct Pipe {
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        read = SocketHandle(fds[0]);
        write = SocketHandle(fds[1]);
    }
    SocketHandle read;
    SocketHandle write;
};

// How the relay's input and output are given: pipes and sockets are spliced; a file opened for
// appending cannot be, so its direction goes through the buffer. With TCP sockets the input can
// carry urgent data too.
enum class Ends { Pipes, Sockets, TcpSockets, FileToAppendedFile };

struct RelayCase {
    Ends ends;
    // Every TCP stream the relay reads carries one byte of urgent data between two halves, and its
    // sender stalls after it before it ends.
    bool urgent;
};

std::string RelayCaseName(const ::testing::TestParamInfo<RelayCase>& info) {
    const char* names[] = {"Pipes", "Sockets", "TcpSockets", "FileToAppendedFile"};
    return std::string(names[static_cast<int>(info.param.ends)]) +
           (info.param.urgent ? "WithUrgentData" : "");
}

clockid_t ThisThreadsCpuClock() {
    clockid_t clock{};
    if (::pthread_getcpuclockid(::pthread_self(), &clock) != 0)
        throw std::runtime_error("no CPU clock for this thread");
    return clock;
}

// The CPU time of a thread that still runs; a negative time when it has ended.
std::chrono::nanoseconds CpuTime(clockid_t clock) {
    timespec cpu{};
    if (::clock_gettime(clock, &cpu) != 0)
        return std::chrono::nanoseconds(-1);
    return std::chrono::seconds(cpu.tv_sec) + std::chrono::nanoseconds(cpu.tv_nsec);
}

constexpr std::chrono::milliseconds kStall = 2s;

// Sends the first half, one byte as urgent data, and the second half, then stalls with the
// connection open. Returns the CPU time the relay's thread used during the stall (the longest
// time when the relay ended meanwhile).
std::chrono::nanoseconds SendWithUrgentByteAndStall(int fd, const std::string& bytes, clockid_t relay) {
    const std::size_t half = bytes.size() / 2;
    WriteAll(fd, bytes.substr(0, half));
    if (::send(fd, "!", 1, MSG_OOB) != 1)
        throw std::runtime_error("cannot send urgent data");
    WriteAll(fd, bytes.substr(half));
    const auto before = CpuTime(relay);
    std::this_thread::sleep_for(kStall);
    const auto after = CpuTime(relay);
    return before.count() < 0 || after.count() < 0 ? std::chrono::nanoseconds::max() : after - before;
}

class RelayBothWaysLoopback : public ::testing::TestWithParam<RelayCase> {};

// Input to the peer and the peer's reply to output, each direction ending on its own: the peer
// sees the end of the input while it still sends, and the output ends only with the peer's end.
// Urgent data is out of band: it is dropped as a plain read drops it, and the bytes around it
// arrive whole, without the relay spinning while the sender stalls after it.
TEST_P(RelayBothWaysLoopback, EveryByteArrivesAndEachEndGoesThrough) {
    const auto [ends, urgent] = GetParam();
    const std::string request = RandomBytes(urgent ? 200000 : 3 << 20, 1);
    const std::string reply = RandomBytes(urgent ? 200000 : 5 << 20, 2);
    TcpPair tcp = ConnectedPair();
    SocketHandle input, output, inputFeeder, outputReader;
    TempDir files;
    const std::string inFile = Utf8(files.filePath(u"in")), outFile = Utf8(files.filePath(u"out"));
    if (ends == Ends::FileToAppendedFile) {
        ASSERT_TRUE(files.isValid());
        WriteBytes(inFile, request);
        WriteBytes(outFile, "");
        input = SocketHandle(::open(inFile.c_str(), O_RDONLY | O_CLOEXEC));
        output = SocketHandle(::open(outFile.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    } else if (ends == Ends::Pipes) {
        Pipe in, out;
        input = std::move(in.read);
        inputFeeder = std::move(in.write);
        output = std::move(out.write);
        outputReader = std::move(out.read);
    } else if (ends == Ends::TcpSockets) {
        TcpPair in = ConnectedPair();
        TcpPair out = ConnectedPair();
        input = std::move(in.relayEnd);
        inputFeeder = std::move(in.peer);
        output = std::move(out.relayEnd);
        outputReader = std::move(out.peer);
    } else {
        int in[2], out[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in), 0);
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out), 0);
        input = SocketHandle(in[0]);
        inputFeeder = SocketHandle(in[1]);
        output = SocketHandle(out[0]);
        outputReader = SocketHandle(out[1]);
    }
    std::promise<clockid_t> relayClock;
    auto relay = std::async(std::launch::async, [&] {
        relayClock.set_value(ThisThreadsCpuClock());
        return RelayConnection(input.fd(), output.fd(), std::move(tcp.relayEnd));
    });
    const clockid_t clock = relayClock.get_future().get();
    std::optional<std::chrono::nanoseconds> inputStallCpu;
    std::thread feeder([&] {
        if (inputFeeder.isOpen()) {
            if (urgent && ends == Ends::TcpSockets)
                inputStallCpu = SendWithUrgentByteAndStall(inputFeeder.fd(), request, clock);
            else
                WriteAll(inputFeeder.fd(), request);
            inputFeeder.reset();
        }
    });
    auto received = std::async(std::launch::async, [&] {
        return outputReader.isOpen() ? ReadToEnd(outputReader.fd()) : std::string();
    });
    // The peer gets the whole request and its end before it answers.
    EXPECT_TRUE(ReadToEnd(tcp.peer.fd()) == request) << "the request did not arrive as it was sent";
    std::optional<std::chrono::nanoseconds> replyStallCpu;
    if (urgent)
        replyStallCpu = SendWithUrgentByteAndStall(tcp.peer.fd(), reply, clock);
    else
        WriteAll(tcp.peer.fd(), reply);
    ::shutdown(tcp.peer.fd(), SHUT_WR);
    ASSERT_EQ(relay.wait_for(10s), std::future_status::ready);
    const RelayResult result = relay.get();
    feeder.join();
    output.reset(); // the reader sees the end even where the relay failed to end it
    EXPECT_EQ(result.end, RelayEnd::Finished);
    EXPECT_EQ(result.sent, std::uint64_t(request.size()));
    EXPECT_EQ(result.received, std::uint64_t(reply.size()));
    if (ends == Ends::FileToAppendedFile) {
        EXPECT_TRUE(ReadBytes(outFile) == reply) << "the reply did not arrive as it was sent";
    } else {
        // It ended, as the relay ended its output.
        EXPECT_TRUE(received.get() == reply) << "the reply did not arrive as it was sent";
    }
    // Waiting costs next to nothing; a relay that spins uses much of the stall, even on a busy machine.
    for (const auto& [direction, cpu] :
         {std::pair("input", inputStallCpu), std::pair("reply", replyStallCpu)}) {
        if (cpu) {
            EXPECT_LT(*cpu, kStall / 8)
                << "the relay spun while the " << direction << " stalled after urgent data";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, RelayBothWaysLoopback,
                         ::testing::Values(RelayCase{Ends::Pipes, false}, RelayCase{Ends::Sockets, false},
                                           RelayCase{Ends::TcpSockets, false},
                                           RelayCase{Ends::FileToAppendedFile, false},
                                           RelayCase{Ends::Pipes, true}, RelayCase{Ends::Sockets, true},
                                           RelayCase{Ends::TcpSockets, true},
                                           RelayCase{Ends::FileToAppendedFile, true}),
                         RelayCaseName);

// The peer ends first: the output ends at once, while the input still goes to the peer.
TEST(RelayLoopback, ThePeersEndEndsTheOutputAndTheInputStillGoesThrough) {
    TcpPair tcp = ConnectedPair();
    Pipe in, out;
    auto relay = std::async(std::launch::async, [&] {
        return RelayConnection(in.read.fd(), out.write.fd(), std::move(tcp.relayEnd));
    });
    WriteAll(tcp.peer.fd(), "last words");
    ::shutdown(tcp.peer.fd(), SHUT_WR);
    EXPECT_EQ(ReadToEnd(out.read.fd()), "last words");
    WriteAll(in.write.fd(), "still heard");
    in.write.reset();
    EXPECT_EQ(ReadToEnd(tcp.peer.fd()), "still heard");
    ASSERT_EQ(relay.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(relay.get().end, RelayEnd::Finished);
}

TEST(RelayLoopback, APeerThatResetsMidwayIsALostConnection) {
    TcpPair tcp = ConnectedPair();
    Pipe in, out;
    auto relay = std::async(std::launch::async, [&] {
        return RelayConnection(in.read.fd(), out.write.fd(), std::move(tcp.relayEnd));
    });
    WriteAll(tcp.peer.fd(), "part");
    char got[4];
    ASSERT_EQ(::read(out.read.fd(), got, sizeof got), 4);
    AbandonConnection(tcp.peer); // a reset
    ASSERT_EQ(relay.wait_for(10s), std::future_status::ready);
    const RelayResult result = relay.get();
    EXPECT_EQ(result.end, RelayEnd::ConnectionLost);
    EXPECT_EQ(result.error, ECONNRESET);
}

// What the peer sent before its reset still reaches the output, also where the output was too
// slow to take it before the reset came: the bytes were received, and only the connection failed.
TEST(RelayLoopback, WhatThePeerSentBeforeAResetStillReachesTheOutput) {
    TcpPair tcp = ConnectedPair();
    Pipe in, out;
    // A reader that has not read yet: the output's pipe is full.
    ::fcntl(out.write.fd(), F_SETFL, O_NONBLOCK);
    std::string backlog;
    for (;;) {
        const std::string block(4096, 'b');
        const ssize_t n = ::write(out.write.fd(), block.data(), static_cast<size_t>(block.size()));
        if (n <= 0)
            break;
        backlog += block.substr(0, static_cast<std::ptrdiff_t>(n));
    }
    ::fcntl(out.write.fd(), F_SETFL, 0);
    auto relay = std::async(std::launch::async, [&] {
        return RelayConnection(in.read.fd(), out.write.fd(), std::move(tcp.relayEnd));
    });
    const std::string reply = RandomBytes(100000, 4);
    WriteAll(tcp.peer.fd(), reply);
    std::this_thread::sleep_for(200ms); // taken by the relay, or waiting in its socket
    AbandonConnection(tcp.peer);        // a reset
    std::this_thread::sleep_for(100ms);
    auto received = std::async(std::launch::async, [&] { return ReadToEnd(out.read.fd()); });
    ASSERT_EQ(relay.wait_for(10s), std::future_status::ready);
    const RelayResult result = relay.get();
    out.write.reset();
    EXPECT_EQ(result.end, RelayEnd::ConnectionLost);
    EXPECT_EQ(result.error, ECONNRESET);
    EXPECT_TRUE(received.get() == backlog + reply) << "bytes received before the reset were dropped";
}

// The program on the other side went away: no one reads the output and the input has ended. The
// relay ends although the peer keeps the connection open, and a write to the output that has no
// reader (with SIGPIPE at its default, which would end this test) only ends the relay.
TEST(RelayLoopback, WithNoReaderOfTheOutputTheRelayEnds) {
    for (const bool peerSends : {false, true}) {
        SCOPED_TRACE(peerSends ? "the peer sends meanwhile" : "the peer is quiet");
        TcpPair tcp = ConnectedPair();
        Pipe in, out;
        in.write.reset();
        out.read.reset();
        if (peerSends)
            WriteAll(tcp.peer.fd(), RandomBytes(1 << 20, 3));
        auto relay = std::async(std::launch::async, [&] {
            return RelayConnection(in.read.fd(), out.write.fd(), std::move(tcp.relayEnd));
        });
        ASSERT_EQ(relay.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(relay.get().end, RelayEnd::OutputClosed);
    }
}

// A reader of the output that stops reading while the peer sends in small pieces: the relay's
// kernel pipe fills up by its count of pieces long before its count of bytes, and the relay then
// waits for room instead of spinning. The relay's own CPU time tells the two apart.
TEST(RelayLoopback, AStalledOutputWithManySmallPiecesIsWaitedForWithoutSpinning) {
    TcpPair tcp = ConnectedPair();
    const int noDelay = 1;
    ::setsockopt(tcp.peer.fd(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    Pipe in, out;
    auto relay = std::async(std::launch::async, [&] {
        const RelayResult result = RelayConnection(in.read.fd(), out.write.fd(), std::move(tcp.relayEnd));
        timespec cpu{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        return std::pair(result, std::chrono::seconds(cpu.tv_sec) + std::chrono::nanoseconds(cpu.tv_nsec));
    });
    std::string sent;
    for (int i = 0; i < 600; ++i) {
        std::string piece = std::to_string(i);
        piece.insert(0, 8 - piece.size(), '0');
        WriteAll(tcp.peer.fd(), piece);
        sent += piece;
        std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(1s); // the output stays full meanwhile
    in.write.reset();
    ::shutdown(tcp.peer.fd(), SHUT_WR);
    EXPECT_EQ(ReadToEnd(out.read.fd()), sent);
    ASSERT_EQ(relay.wait_for(10s), std::future_status::ready);
    const auto [result, cpu] = relay.get();
    EXPECT_EQ(result.end, RelayEnd::Finished);
    EXPECT_LT(cpu, 250ms) << "the relay spun while the output was full";
}

TEST(RelayLoopback, AnInputThatIsEmptyFromTheStartEndsTheSendingSideAtOnce) {
    TcpPair tcp = ConnectedPair();
    SocketHandle nothing(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    Pipe out;
    auto relay = std::async(std::launch::async, [&] {
        return RelayConnection(nothing.fd(), out.write.fd(), std::move(tcp.relayEnd));
    });
    EXPECT_EQ(ReadToEnd(tcp.peer.fd()), std::string());
    WriteAll(tcp.peer.fd(), "bye");
    tcp.peer.reset();
    EXPECT_EQ(ReadToEnd(out.read.fd()), "bye");
    ASSERT_EQ(relay.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(relay.get().end, RelayEnd::Finished);
}

} // namespace
