/*
 * Answers DNS questions from a fixed table, so that code using the system resolver can be tested
 * without a real network. RunWithNameServer enters a child, binds its own resolver files over the
 * system's, starts the server and then runs the body. The server's thread polls one UDP socket,
 * parses each query, records it under mutex_ and replies; names_ stays unchanged after
 * construction and is read without the lock. RunToEnd runs a program and collects both of its
 * output streams.
 */
#include "support/TestNameServer.h"

#include "support/IsolatedChild.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>

extern char** environ;

namespace tarrowin::test {

namespace {

constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kTypePtr = 12;
constexpr std::uint16_t kTypeAaaa = 28;
constexpr std::uint8_t kNoError = 0;
constexpr std::uint8_t kServerFailure = 2;
constexpr std::uint8_t kNameError = 3;

// DNS numbers come high byte first: 0x00 0x1C reads as 28, the type of an AAAA question.
std::uint16_t Read16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

void Append16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

std::string TypeName(std::uint16_t type) {
    switch (type) {
    case kTypeA:
        return "A";
    case kTypeAaaa:
        return "AAAA";
    case kTypePtr:
        return "PTR";
    default:
        return "TYPE" + std::to_string(type);
    }
}

struct Question {
    std::string name; // lower case, no final dot
    std::uint16_t type = 0;
    // Answer copies the query up to here, which leaves out whatever follows the question, such as
    // an EDNS record.
    std::size_t end = 0; // offset after the question
};

std::optional<Question> ParseQuestion(const std::uint8_t* message, std::size_t size) {
    // The header takes 12 bytes, with the number of questions at offset 4; a message must hold
    // exactly one.
    if (size < 12 || Read16(message + 4) != 1) {
        return std::nullopt;
    }
    Question q;
    std::size_t at = 12;
    while (at < size && message[at] != 0) {
        const std::size_t length = message[at];
        // Label lengths end at 63; larger values mark compression pointers or reserved forms. The
        // second test makes sure a byte follows the label, so the next length can be read.
        if (length > 63 || at + 1 + length >= size) {
            return std::nullopt;
        }
        if (!q.name.empty()) {
            q.name += '.';
        }
        for (std::size_t i = 0; i < length; ++i) {
            // Lower case makes the lookup in the table independent of the spelling the client
            // chose.
            q.name += static_cast<char>(std::tolower(message[at + 1 + i]));
        }
        at += 1 + length;
    }
    if (at + 5 > size) {
        return std::nullopt;
    }
    q.type = Read16(message + at + 1);
    q.end = at + 5;
    return q;
}

// Builds the reply on the query's own first bytes, so the id and the spelling of the name go back
// as they came. q must come from ParseQuestion on the same query, which guarantees a full header
// to write into.
std::vector<std::uint8_t> Answer(const std::uint8_t* query, const Question& q, const NameTable& names) {
    std::vector<std::uint8_t> out(query, query + q.end);
    const auto found = names.find(q.name);
    std::vector<std::vector<std::uint8_t>> data;
    std::uint8_t rcode = kNameError;
    if (found != names.end()) {
        rcode = found->second.serverFailure ? kServerFailure : kNoError;
        const bool v4 = q.type == kTypeA;
        for (const std::string& text : v4 ? found->second.ipv4 : found->second.ipv6) {
            // A known name asked for another type, such as PTR, stops here at once and gets a
            // reply without records, not a name error.
            if (rcode != kNoError || (q.type != kTypeA && q.type != kTypeAaaa)) {
                break;
            }
            std::vector<std::uint8_t> bytes(v4 ? 4 : 16);
            ::inet_pton(v4 ? AF_INET : AF_INET6, text.c_str(), bytes.data());
            data.push_back(bytes);
        }
    }
    // A query with RD set and a name missing from the table gets 0x85 0x83 as its two flag bytes.
    out[2] = static_cast<std::uint8_t>(0x84 | (query[2] & 0x01)); // QR, AA, RD as asked
    out[3] = static_cast<std::uint8_t>(0x80 | rcode);             // RA
    out[6] = 0;
    out[7] = static_cast<std::uint8_t>(data.size()); // ANCOUNT
    // The authority and additional counts must be zero, as those sections were not copied from the
    // query.
    std::fill(out.begin() + 8, out.begin() + 12, 0);
    for (const auto& bytes : data) {
        // The two top bits mark a compression pointer, the rest is offset 12, where the question's
        // name starts.
        Append16(out, 0xC00C); // the name of the question
        Append16(out, q.type);
        Append16(out, 1); // IN
        // The TTL has 32 bits, written as two halves: 0, then 60 seconds.
        Append16(out, 0);
        Append16(out, 60); // TTL
        Append16(out, static_cast<std::uint16_t>(bytes.size()));
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

// A file in a fresh temporary folder, bound over target in the calling mount namespace; the file
// itself is removed at once, the mount keeps it.
bool BindText(const char* target, const std::string& text) {
    if (::access(target, F_OK) != 0) {
        return true; // without the file the resolver already falls back to 127.0.0.1
    }
    char folder[] = "/tmp/tarrowin-ns-XXXXXX";
    if (!::mkdtemp(folder)) {
        return false;
    }
    const std::string path = std::string(folder) + "/file";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const bool written =
        fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) {
        ::close(fd);
    }
    // The clean-up below runs whether or not the write and the mount worked.
    const bool bound = written && ::mount(path.c_str(), target, nullptr, MS_BIND, nullptr) == 0;
    ::unlink(path.c_str());
    ::rmdir(folder);
    return bound;
}

// Gives null on success, else the text to skip with. It changes the mounts of the calling process
// for good, so it belongs in a child.
const char* UseLocalNameServer() {
    // The mounts must turn private before the binds; under a shared root the binds would spread to
    // the parent's namespace.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return "SKIP: cannot make a mount namespace";
    }
    // With "files" first, localhost is answered from the hosts file and other names go on to the
    // server.
    if (!BindText("/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n") ||
        !BindText("/etc/nsswitch.conf", "hosts: files dns\n") ||
        !BindText("/etc/hosts", "127.0.0.1 localhost\n::1 localhost\n")) {
        return "SKIP: cannot bind the resolver's files";
    }
    return nullptr;
}

} // namespace

// The socket is bound before the thread starts, so queries sent right after construction wait in
// its buffer. If the socket or the bind fails, fd_ is -1 and no thread runs.
TestNameServer::TestNameServer(NameTable names)
    : names_(std::move(names)), fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(53);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (fd_ >= 0) {
        thread_ = std::thread([this] { serve(); });
    }
}

TestNameServer::~TestNameServer() {
    // serve() sees the flag after its current poll. The descriptor is closed after the join, so
    // the thread cannot use a closed or reused number.
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::vector<std::string> TestNameServer::questions() {
    std::lock_guard lock(mutex_);
    return questions_;
}

void TestNameServer::serve() {
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // The 20 ms limit brings the loop back to stop_ when no query comes.
        if (::poll(&p, 1, 20) <= 0) {
            continue;
        }
        std::uint8_t buffer[512];
        sockaddr_storage from{};
        socklen_t fromSize = sizeof from;
        const ssize_t n =
            ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (n <= 0) {
            continue;
        }
        const auto q = ParseQuestion(buffer, static_cast<std::size_t>(n));
        if (!q) {
            continue;
        }
        {
            // Recorded before the reply goes out, so a caller that has its answer finds the
            // question in questions().
            std::lock_guard lock(mutex_);
            questions_.push_back(TypeName(q->type) + " " + q->name);
        }
        const auto reply = Answer(buffer, *q, names_);
        ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), fromSize);
    }
}

std::string RunWithNameServer(const NameTable& names,
                              const std::function<std::string(TestNameServer&)>& body) {
    return RunInChild(ChildSetup{}, nullptr, [&]() -> std::string {
        if (const char* problem = UseLocalNameServer()) {
            return problem;
        }
        TestNameServer server(names);
        if (!server.ok()) {
            return "SKIP: cannot bind a name server on 127.0.0.1:53";
        }
        return body(server);
    });
}

// argv[0] must be a path, as posix_spawn does not search PATH.
std::string RunToEnd(const std::vector<std::string>& argv) {
    int out[2];
    int err[2];
    // Close-on-exec drops the original pipe ends in the program; the copies made by dup2 do not
    // carry the flag and stay open.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        return "pipe failed";
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    // With the write ends closed here, the pipes reach their end once the program and its heirs
    // have closed theirs.
    std::string texts[2];
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    // Both pipes are read side by side, since a program blocked on one full pipe would never end
    // the other.
    while (spawned == 0 && open > 0) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && fds[i].revents) {
                char buffer[4096];
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    texts[i].append(buffer, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    // poll skips negative descriptors, so a finished pipe no longer wakes it.
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
    }
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    if (spawned == 0) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // A program that did not start or was ended by a signal shows as -1.
    const int exitCode = spawned == 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return "exit=" + std::to_string(exitCode) + " out=[" + texts[0] + "] err=[" + texts[1] + "]";
}

} // namespace tarrowin::test
