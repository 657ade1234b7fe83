/*
 * Runs ServeAgent on a Unix socket in a temporary folder, and tests the message framing and the
 * socket path apart from it. In the fixture, start() hands a listening socket to a thread of its
 * own, ask() makes one connection per request, and end_ carries the reason the server ended back
 * to the test. A get() on end_ empties it, so it is called once per start(), and ended() may not
 * be called after it. The tests outside the fixture need no server: one writes raw bytes into a
 * socket pair, the others build folders and links and look at the paths derived from them.
 */
#include "agent/AgentMessage.h"
#include "agent/AgentPlace.h"
#include "agent/AgentServer.h"
#include "agent/AgentSocket.h"
#include "common/Exception.h"
#include "common/Path.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

using namespace tarrowin;
using namespace tarrowin::test;

namespace {

// lstat looks at the name itself, so a link whose target is gone still counts as there. Any
// failure counts as absent.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// An agent serving on a socket in a temporary folder, in a thread of its own.
class AgentServerTest : public ::testing::Test {
protected:
    void start(std::optional<std::chrono::seconds> lifetime = std::nullopt) {
        ASSERT_TRUE(dir_.isValid());
        socket_ = NativePath(dir_.filePath(u"agent"));
        // Listening starts before the thread does, so a client can connect as soon as start()
        // returns, even if ServeAgent has not run yet.
        SocketHandle listening = ListenForClients(socket_);
        AgentServerSettings settings;
        settings.socketPath = socket_;
        settings.lifetime = lifetime;
        // A request of n fields gets n + 2 back: "0", an empty field, then each field with "echo "
        // before it.
        settings.answer = [](const AgentMessage& request) {
            AgentMessage reply{"0", ""};
            for (const std::string& field : request.fields)
                reply.fields.push_back("echo " + field);
            return reply;
        };
        // The async policy forces a thread; a deferred call would not run until get(), and ended()
        // would never see it ready. The lambda is mutable because the handle it owns is moved on,
        // and settings is copied because start() returns while the agent runs.
        end_ = std::async(std::launch::async, [listening = std::move(listening), settings]() mutable {
            return ServeAgent(std::move(listening), settings);
        });
    }

    // Empty both when nobody listens and when the agent closes the connection without a reply.
    std::optional<AgentMessage> ask(const AgentMessage& request) {
        std::optional<SocketHandle> agent = ConnectToAgent(socket_);
        if (!agent)
            return std::nullopt;
        SendAgentMessage(agent->fd(), request);
        return ReceiveAgentMessage(agent->fd());
    }

    bool ended() { return end_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

    // An agent that a failed check left running ends once its socket is gone.
    void TearDown() override {
        // end_ is not valid when start() never got that far or a test already took the result;
        // polling it then would be undefined.
        if (end_.valid() && !ended())
            ::unlink(socket_.c_str());
    }

    TempDir dir_;
    std::string socket_;
    // Declared last, so destroyed first: the destructor of a future from std::async waits for its
    // thread, and the agent is done before the socket's name and folder go.
    std::future<AgentEnd> end_;
};

TEST_F(AgentServerTest, AnswersThenEndsAtTheLockWithItsSocketGoneFirst) {
    start();
    struct stat st {};
    ASSERT_EQ(::stat(socket_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The length is given because the field holds a zero byte, which would otherwise end the text.
    // The reply's 7 below is the 5 bytes of "echo " plus these 2.
    const std::optional<AgentMessage> reply = ask({"list", std::string("\0\xff", 2), ""});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->fields, (std::vector<std::string>{"0", "", "echo list", std::string("echo \0\xff", 7), "echo "}));

    // A client that sends half a message, or nothing, does not keep the next one waiting long.
    {
        std::optional<SocketHandle> stalled = ConnectToAgent(socket_);
        ASSERT_TRUE(stalled);
        // A field count of 2, then only two of the four bytes of the first field's length. Both
        // clients stay connected to the end of the block, so the agent has to give up on them by
        // itself.
        ASSERT_EQ(::send(stalled->fd(), "\0\0\0\x02\0\0", 6, MSG_NOSIGNAL), 6);
        std::optional<SocketHandle> empty = ConnectToAgent(socket_);
        ASSERT_TRUE(empty);
        const std::optional<AgentMessage> next = ask({"find"});
        ASSERT_TRUE(next);
        EXPECT_EQ(next->fields.back(), "echo find");
    }

    const std::optional<AgentMessage> locked = ask({kAgentLockRequest});
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->fields.at(0), "0");
    // ask() returns as soon as the answer is in, so this holds reliably only if the socket is
    // removed before the answer is sent.
    EXPECT_FALSE(Exists(socket_)) << "the socket outlived the lock's answer";
    EXPECT_EQ(end_.get(), AgentEnd::Locked);
}

TEST_F(AgentServerTest, EndsWhenItsTimeIsUp) {
    start(std::chrono::seconds(1));
    EXPECT_TRUE(ask({"list"}));
    EXPECT_TRUE(WaitFor([this] { return ended(); }, std::chrono::seconds(10)));
    EXPECT_EQ(end_.get(), AgentEnd::TimedOut);
    EXPECT_FALSE(Exists(socket_));
}

TEST_F(AgentServerTest, EndsWhenItsSocketIsRemovedOrReplaced) {
    // Both rounds use the same fixture and path: get() empties end_ for the next start(), and the
    // last unlink clears the name.
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced" : "removed");
        start();
        ASSERT_TRUE(ask({"list"})); // serving, its socket noted
        std::optional<SocketHandle> other;
        if (replace)
            other = ListenForClients(socket_);
        else
            ASSERT_EQ(::unlink(socket_.c_str()), 0);
        EXPECT_TRUE(WaitFor([this] { return ended(); }, std::chrono::seconds(10)));
        EXPECT_EQ(end_.get(), AgentEnd::SocketGone);
        // The socket that took its place is not the agent's to remove.
        EXPECT_EQ(Exists(socket_), replace);
        ::unlink(socket_.c_str());
    }
}

TEST(AgentMessage, AMessageCutShortOrPastTheLimitIsRefused) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const SocketHandle a(ends[0]);
    const SocketHandle b(ends[1]);
    // Three fields announced, the second longer than the limit.
    ASSERT_EQ(::send(a.fd(), "\0\0\0\x03\0\0\0\x01x\x7f\xff\xff\xff", 13, 0), 13);
    // The 13 bytes are the count 3, the length 1 with "x", and the length 2147483647. The sender
    // stays open, so the length alone must cause the refusal; waiting for the data would hang.
    EXPECT_THROW(ReceiveAgentMessage(b.fd()), AgentChannelError);
    // One field of four bytes, then the end.
    ASSERT_EQ(::send(a.fd(), "\0\0\0\x01\0\0\0\x04xy", 10, 0), 10);
    ::shutdown(a.fd(), SHUT_WR);
    // The length promises four bytes, but the stream ends after "xy".
    EXPECT_THROW(ReceiveAgentMessage(b.fd()), AgentChannelError);
    // An end of stream where a message would begin is no error, just an empty result.
    EXPECT_FALSE(ReceiveAgentMessage(b.fd()));
}

TEST(AgentPlace, TheSocketLivesOnlyInAFolderOfTheUsersOwn) {
    TempDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = NativePath(dir.path());
    const struct {
        const char* name;
        mode_t mode;  // of the runtime folder; 0: none there
        bool works;
    } cases[] = {{"own", 0700, true}, {"shared", 0755, false}, {"group", 0770, false}, {"missing", 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string runtime = root + "/" + c.name;
        if (c.mode) {
            // The umask can take bits away from mkdir's mode, so chmod sets the exact one: under
            // 022, 0770 would become 0750.
            ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
            ASSERT_EQ(::chmod(runtime.c_str(), c.mode), 0);
        }
        const ScopedEnvironment environment("XDG_RUNTIME_DIR", runtime);
        if (!c.works) {
            EXPECT_THROW(AgentSocketPath(u"/a/profiles.klf", true), Exception);
            EXPECT_FALSE(Exists(runtime + "/tarrowin"));
            continue;
        }
        // The order matters: this call needs the folder still missing, the next one makes it, and
        // the later calls without create find it.
        EXPECT_THROW(AgentSocketPath(u"/a/profiles.klf", false), Exception) << "no folder made without create";
        const std::string path = AgentSocketPath(u"/a/profiles.klf", true);
        EXPECT_TRUE(path.starts_with(runtime + "/tarrowin/agent-")) << path;
        EXPECT_EQ(AgentSocketPath(u"/a/profiles.klf", false), path);
        EXPECT_NE(AgentSocketPath(u"/a/other.klf", false), path);
        // A "tarrowin" there that others may enter is refused too.
        ASSERT_EQ(::chmod((runtime + "/tarrowin").c_str(), 0711), 0);
        EXPECT_THROW(AgentSocketPath(u"/a/profiles.klf", true), Exception);
    }
}

TEST(AgentPlace, OneFileByAnyNameIsOneAgent) {
    TempDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = NativePath(dir.path());
    ASSERT_EQ(::mkdir((root + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(::close(::creat((root + "/sub/profiles.klf").c_str(), 0600)), 0);
    ASSERT_EQ(::symlink((root + "/sub/profiles.klf").c_str(), (root + "/link.klf").c_str()), 0);
    ASSERT_EQ(::symlink((root + "/sub").c_str(), (root + "/folder").c_str()), 0);
    // The other names are compared with this result and not with root, which may itself lead
    // through a link.
    const std::u16string real = AgentProfilePath(PathText(root + "/sub/profiles.klf"));
    EXPECT_EQ(AgentProfilePath(PathText(root + "/link.klf")), real);
    EXPECT_EQ(AgentProfilePath(PathText(root + "/folder/../sub/./profiles.klf")), real);
    // A file not there yet: its folder resolved, its name kept.
    EXPECT_EQ(AgentProfilePath(PathText(root + "/folder/new.klf")), AgentProfilePath(PathText(root + "/sub")) + u"/new.klf");
}

} // namespace
