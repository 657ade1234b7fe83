// Echo requests in network namespaces of the test's own, where only this test's packets travel and
// the ICMP socket kinds can be allowed or refused one at a time.
#include "icmp/FakeResolver.h"
#include "icmp/IcmpCapture.h"
#include "icmp/IcmpUnit.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>

using namespace tarrowin;
using namespace tarrowin::test;

namespace {

// Use it directly in the test body: GTEST_SKIP returns from the function it stands in. The 6 is
// the length of "SKIP: ", so only the reason is printed.
#define SKIP_IF_REPORTED(report)                                                                             \
    if ((report).rfind("SKIP: ", 0) == 0)                                                                    \
    GTEST_SKIP() << (report).substr(6)

// Which ICMP socket kinds the child may open.
struct SocketKind {
    const char* name;
    const char* pingGroupRange; // allows the datagram kind for group 0
    bool dropNetRaw;            // refuses the raw kind
};

// With no range given the namespace keeps "1 0", an empty range that refuses the datagram kind
// even to group 0, so a ping here can only go through the raw kind.
const SocketKind kRaw{"raw", nullptr, false};
// The range takes in group 0 and CAP_NET_RAW is dropped, so only the datagram kind is left.
const SocketKind kDatagram{"datagram", "0 2147483647", true};

ChildSetup SetupFor(const SocketKind& kind) {
    ChildSetup setup;
    setup.pingGroupRange = kind.pingGroupRange;
    setup.dropNetRaw = kind.dropNetRaw;
    return setup;
}

// Tries to open each kind and reports it in a fixed order, datagram first. Each entry ends with a
// space, which the expected texts below have to repeat.
std::string KindsAllowed() {
    std::string text;
    for (const auto& [kind, name] : {std::pair{SOCK_DGRAM, "datagram"}, std::pair{SOCK_RAW, "raw"}}) {
        const int fd = ::socket(AF_INET, kind | SOCK_CLOEXEC, IPPROTO_ICMP);
        text += std::string(name) + (fd >= 0 ? "=allowed " : "=refused ");
        if (fd >= 0)
            ::close(fd);
    }
    return text;
}

// Takes the component by reference and reads its status in here. In Describe(icmp.ping(), icmp)
// the ping is therefore over before Status() is read, whatever order the arguments are evaluated
// in.
std::string Describe(PIcmpEchoReply reply, const Ticmp& icmp) {
    if (!reply)
        return "none status=" + std::to_string(icmp.Status());
    const auto* data = static_cast<const std::uint8_t*>(reply->Data);
    return "from " + Dotted(reply->Address) + " size=" + std::to_string(reply->DataSize) + " data=" +
           Hex(data ? std::vector<std::uint8_t>(data, data + reply->DataSize) : std::vector<std::uint8_t>{}) +
           " status=" + std::to_string(icmp.Status());
}

TEST(TicmpIsolatedRoot, RequestOnTheWireIsOneByteAAWithTtl64) {
    for (const SocketKind& kind : {kRaw, kDatagram}) {
        SCOPED_TRACE(kind.name);
        // Filled by the prepare step, which runs before CAP_NET_RAW is dropped: the capture is a
        // raw socket and could not be opened later in the datagram case. Prepare and body both run
        // in the forked child, so this pointer stays null in the parent, and results come back
        // only as the returned text.
        std::unique_ptr<IcmpCapture> capture;
        const std::string report = RunInChild(
            SetupFor(kind), [&] { capture = std::make_unique<IcmpCapture>(); },
            [&] {
                std::string text = KindsAllowed() + "capture=" + (capture->ok() ? "yes" : "no") + "\n";
                FakeResolver lookup;
                Ticmp icmp(lookup);
                icmp.SetHostName("127.0.0.1");
                text += "ping: " + Describe(icmp.ping(), icmp) + "\n";
                // On loopback both directions pass through the same namespace, so the capture sees
                // the request and the kernel's reply to it.
                for (const auto& p : capture->Echoes(1000)) {
                    text += (p.type == 8 ? "request " : "reply ") + Dotted(p.source) + " > " +
                            Dotted(p.destination) + " ttl=" + std::to_string(p.ttl) + " data=" + Hex(p.data) +
                            "\n";
                }
                return text;
            });
        SKIP_IF_REPORTED(report);
        const std::string allowed =
            kind.dropNetRaw ? "datagram=allowed raw=refused " : "datagram=refused raw=allowed ";
        EXPECT_EQ(report, allowed + "capture=yes\n"
                                    "ping: from 127.0.0.1 size=1 data=aa status=0\n"
                                    "request 127.0.0.1 > 127.0.0.1 ttl=64 data=aa\n"
                                    "reply 127.0.0.1 > 127.0.0.1 ttl=64 data=aa\n");
    }
}

// The kernel answers nothing here; a responder sees the request and sends answers that are not
// ours (another identifier, another sequence) from 127.0.0.2, then, if asked, the right one.
TEST(TicmpIsolatedRoot, RepliesToOtherRequestsAreNotTakenAsOurs) {
    for (const SocketKind& kind : {kRaw, kDatagram}) {
        for (const bool answer : {true, false}) {
            SCOPED_TRACE(std::string(kind.name) + (answer ? " with answer" : " without answer"));
            ChildSetup setup = SetupFor(kind);
            // Otherwise the kernel's own correct reply would end the ping, and the foreign ones
            // would prove nothing.
            setup.ignoreEchoes = true;
            std::unique_ptr<IcmpCapture> watch, foreign, own;
            const std::string report = RunInChild(
                setup,
                [&] {
                    watch = std::make_unique<IcmpCapture>();
                    foreign = std::make_unique<IcmpCapture>();
                    own = std::make_unique<IcmpCapture>();
                    foreign->BindTo("127.0.0.2");
                },
                [&] {
                    std::string seen = "responder saw no request";
                    std::thread responder([&] {
                        // With nothing arriving, 50 rounds of 100 ms end after about 5 s. That is
                        // longer than either ping timeout, and it keeps the join below from
                        // waiting forever when no request is sent.
                        for (int round = 0; round < 50; ++round) {
                            for (const auto& p : watch->Echoes(100)) {
                                if (p.type != 8 || p.data != std::vector<std::uint8_t>{0xAA})
                                    continue;
                                const auto to = p.source;
                                // Each wrong answer differs from the right one in a single number,
                                // so both identifier and sequence have to be compared. The cast
                                // wraps 0xFFFF + 1 to 0.
                                foreign->Send(to, 0, static_cast<std::uint16_t>(p.identifier + 1), p.sequence,
                                              p.data);
                                foreign->Send(to, 0, p.identifier, static_cast<std::uint16_t>(p.sequence + 1),
                                              p.data);
                                // Sent last, so the ping has to pass over both wrong answers and
                                // go on waiting to find it.
                                if (answer)
                                    own->Send(to, 0, p.identifier, p.sequence, p.data);
                                seen = "responder answered";
                                return;
                            }
                        }
                    });
                    FakeResolver lookup;
                    Ticmp icmp(lookup);
                    // Without an answer the ping waits out its whole timeout, so that case gets
                    // the shorter one.
                    icmp.SetTimeout(answer ? 3000 : 1000);
                    icmp.SetHostName("127.0.0.1");
                    const std::string result = Describe(icmp.ping(), icmp);
                    // The thread writes seen without a lock; it may be read only after this join.
                    responder.join();
                    return seen + "; ping: " + result;
                });
            SKIP_IF_REPORTED(report);
            EXPECT_EQ(report, answer ? "responder answered; ping: from 127.0.0.1 size=1 data=aa status=0"
                                     : "responder answered; ping: none status=1");
        }
    }
}

// Neither kind allowed: a namespace keeps ping_group_range at "1 0" and the child has no CAP_NET_RAW.
TEST(TicmpIsolatedRoot, WithoutAnIcmpSocketTheComponentExistsAndPingSaysSo) {
    ChildSetup setup;
    setup.dropNetRaw = true;
    const std::string report = RunInChild(setup, nullptr, [] {
        std::string text = KindsAllowed() + "\n";
        // Declared outside the inner block because the handler holds a reference to it: it must
        // outlive the component. The block ends before the errors are listed, so one reported
        // during destruction would show up too.
        std::vector<std::string> errors;
        FakeResolver lookup;
        {
            Ticmp icmp(lookup);
            // The socket opens at the first ping, so its failure reaches the handler assigned now.
            icmp.SetOnError([&](Ticmp&, const std::string& e) { errors.push_back(e); });
            text += "ttl=" + std::to_string(icmp.IPOptions().TTL) +
                    " buffer=" + (icmp.pIPEchoReply() ? "yes" : "no") + "\n";
            icmp.SetHostName("127.0.0.1");
            text += "ping 127.0.0.1: " + Describe(icmp.ping(), icmp) + " host=" + icmp.HostIP() + "\n";
            icmp.SetHostName("nowhere.test");
            text += "ping nowhere.test: " + Describe(icmp.ping(), icmp) + "\n";
        }
        for (const std::string& e : errors)
            text += "error: " + e + "\n";
        return text;
    });
    SKIP_IF_REPORTED(report);
    // The two failures stay apart: a resolved address without a socket gives status 3, an unknown
    // name gives status 2. Two pings leave one error line, as the unknown name is told by the
    // status alone.
    EXPECT_EQ(report, "datagram=refused raw=refused \n"
                      "ttl=64 buffer=yes\n"
                      "ping 127.0.0.1: none status=3 host=127.0.0.1\n"
                      "ping nowhere.test: none status=2\n"
                      "error: ICMPCreateFile failure: INVALID_HANDLE_VALUE\n");
}

} // namespace
