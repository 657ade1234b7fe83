#include "knock/ConnectionRelay.h"
#include "support/LoopbackTcpListener.h"
#include "support/StreamBytes.h"

#include <QByteArray>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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

void WriteAll(int fd, const QByteArray& bytes) {
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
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
// appending cannot be, so its direction goes through the buffer.
enum class Ends { Pipes, Sockets, FileToAppendedFile };

class RelayBothWays : public ::testing::TestWithParam<Ends> {};

// Input to the peer and the peer's reply to output, each direction ending on its own: the peer
// sees the end of the input while it still sends, and the output ends only with the peer's end.
TEST_P(RelayBothWays, EveryByteArrivesAndEachEndGoesThrough) {
    const QByteArray request = RandomBytes(3 << 20, 1);
    const QByteArray reply = RandomBytes(5 << 20, 2);
    TcpPair tcp = ConnectedPair();
    SocketHandle input, output, inputFeeder, outputReader;
    QTemporaryFile inFile, outFile;
    if (GetParam() == Ends::FileToAppendedFile) {
        ASSERT_TRUE(inFile.open() && outFile.open());
        inFile.write(request);
        inFile.flush();
        input = SocketHandle(::open(inFile.fileName().toLocal8Bit(), O_RDONLY | O_CLOEXEC));
        output = SocketHandle(::open(outFile.fileName().toLocal8Bit(), O_WRONLY | O_APPEND | O_CLOEXEC));
    } else if (GetParam() == Ends::Pipes) {
        Pipe in, out;
        input = std::move(in.read);
        inputFeeder = std::move(in.write);
        output = std::move(out.write);
        outputReader = std::move(out.read);
    } else {
        int in[2], out[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in), 0);
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out), 0);
        input = SocketHandle(in[0]);
        inputFeeder = SocketHandle(in[1]);
        output = SocketHandle(out[0]);
        outputReader = SocketHandle(out[1]);
    }
    auto relay = std::async(std::launch::async, [&] {
        return RelayConnection(input.fd(), output.fd(), std::move(tcp.relayEnd));
    });
    std::thread feeder([&] {
        if (inputFeeder.isOpen()) {
            WriteAll(inputFeeder.fd(), request);
            inputFeeder.reset();
        }
    });
    auto received = std::async(std::launch::async, [&] {
        return outputReader.isOpen() ? ReadToEnd(outputReader.fd()) : QByteArray();
    });
    // The peer gets the whole request and its end before it answers.
    EXPECT_EQ(ReadToEnd(tcp.peer.fd()), request);
    WriteAll(tcp.peer.fd(), reply);
    ::shutdown(tcp.peer.fd(), SHUT_WR);
    ASSERT_EQ(relay.wait_for(10s), std::future_status::ready);
    const RelayResult result = relay.get();
    feeder.join();
    output.reset(); // the reader sees the end even where the relay failed to end it
    EXPECT_EQ(result.end, RelayEnd::Finished);
    EXPECT_EQ(result.sent, quint64(request.size()));
    EXPECT_EQ(result.received, quint64(reply.size()));
    if (GetParam() == Ends::FileToAppendedFile) {
        outFile.seek(0);
        EXPECT_EQ(outFile.readAll(), reply);
    } else {
        EXPECT_EQ(received.get(), reply); // it ended, as the relay ended its output
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, RelayBothWays,
                         ::testing::Values(Ends::Pipes, Ends::Sockets, Ends::FileToAppendedFile));

// The peer ends first: the output ends at once, while the input still goes to the peer.
TEST(Relay, ThePeersEndEndsTheOutputAndTheInputStillGoesThrough) {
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

TEST(Relay, APeerThatResetsMidwayIsALostConnection) {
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
TEST(Relay, WhatThePeerSentBeforeAResetStillReachesTheOutput) {
    TcpPair tcp = ConnectedPair();
    Pipe in, out;
    // A reader that has not read yet: the output's pipe is full.
    ::fcntl(out.write.fd(), F_SETFL, O_NONBLOCK);
    QByteArray backlog;
    for (;;) {
        const QByteArray block(4096, 'b');
        const ssize_t n = ::write(out.write.fd(), block.constData(), static_cast<size_t>(block.size()));
        if (n <= 0)
            break;
        backlog += block.left(static_cast<qsizetype>(n));
    }
    ::fcntl(out.write.fd(), F_SETFL, 0);
    auto relay = std::async(std::launch::async, [&] {
        return RelayConnection(in.read.fd(), out.write.fd(), std::move(tcp.relayEnd));
    });
    const QByteArray reply = RandomBytes(100000, 4);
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
TEST(Relay, WithNoReaderOfTheOutputTheRelayEnds) {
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
TEST(Relay, AStalledOutputWithManySmallPiecesIsWaitedForWithoutSpinning) {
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
    QByteArray sent;
    for (int i = 0; i < 600; ++i) {
        const QByteArray piece = QByteArray::number(i).rightJustified(8, '0');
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

TEST(Relay, AnInputThatIsEmptyFromTheStartEndsTheSendingSideAtOnce) {
    TcpPair tcp = ConnectedPair();
    SocketHandle nothing(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    Pipe out;
    auto relay = std::async(std::launch::async, [&] {
        return RelayConnection(nothing.fd(), out.write.fd(), std::move(tcp.relayEnd));
    });
    EXPECT_EQ(ReadToEnd(tcp.peer.fd()), QByteArray());
    WriteAll(tcp.peer.fd(), "bye");
    tcp.peer.reset();
    EXPECT_EQ(ReadToEnd(out.read.fd()), "bye");
    ASSERT_EQ(relay.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(relay.get().end, RelayEnd::Finished);
}

} // namespace
