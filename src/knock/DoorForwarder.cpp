/*
 * Accepts connections in one thread and gives each its own worker, which gets a socket to the
 * service through an opened door and relays between the two. run() polls the listener and two
 * eventfds, one that ends everything and one that finished workers signal, and its thread alone
 * adds, joins and removes workers. openDoor() lets one worker run the opener while others wait on
 * a condition variable for its outcome; mutex_ guards that state and the counters. The free
 * functions at the end parse a listen address and make the listening socket the constructor takes.
 */
#include "knock/DoorForwarder.h"

#include "common/Exception.h"
#include "common/Text.h"
#include "knock/ConnectionRelay.h"
#include "knock/Socket.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarrowin {

namespace {

SocketHandle NewEventFd() {
    SocketHandle fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd.isOpen())
        throw Exception(u"cannot make an eventfd: " + Utf16(std::strerror(errno)));
    return fd;
}

void Signal(int eventFd) noexcept {
    const std::uint64_t one = 1;
    // The write can be ignored when it fails for a full counter: the eventfd is then readable
    // already, which is all a signal has to achieve.
    [[maybe_unused]] const ssize_t n = ::write(eventFd, &one, sizeof one);
}

bool Readable(int fd) {
    // A timeout of 0 makes this a plain look that neither blocks nor consumes the event.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

std::u16string AddressText(const SocketAddress& address) {
    const std::u16string host = Utf16(address.text());
    // The brackets keep the port apart from the colons of an IPv6 address: ::1 with port 22
    // becomes [::1]:22.
    return (address.isIPv6() ? u"[" + host + u"]" : host) + u":" + Number(address.port());
}

std::u16string AnswerText(DoorAnswer answer) {
    switch (answer) {
    case DoorAnswer::Answered:
        return u"answered";
    case DoorAnswer::Refused:
        return u"refused";
    case DoorAnswer::Silent:
        return u"no answer";
    case DoorAnswer::Unreachable:
        return u"unreachable";
    }
    return {};
}

// Failures of accept that a pause may cure (out of descriptors or memory); others are the
// connection's own and the next accept goes on.
bool ResourceShortage(int err) {
    return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

constexpr int kShortagePauseMs = 100;

// Descriptors kept free for everything else of the process (its standard streams, the caller's
// own, the knocks').
constexpr rlim_t kSpareDescriptors = 32;

// The most connections the descriptor limit has room for, beside the attempts.
int ConnectionsWithinDescriptorLimit(int wanted, int attempts) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return wanted;
    // With a limit of 1024 and 64 attempts, 96 descriptors are reserved and (1024 - 96) / 6 leaves
    // room for 154 connections, so a wanted 256 becomes 154. The comparison comes before the
    // subtraction because rlim_t is unsigned and would wrap. At least one connection is allowed
    // even when there is no room.
    const rlim_t reserved = kSpareDescriptors + static_cast<rlim_t>(attempts);
    const rlim_t room = limit.rlim_cur > reserved
                            ? (limit.rlim_cur - reserved) / DoorForwarder::kDescriptorsPerConnection
                            : 0;
    return static_cast<int>(std::min<rlim_t>(static_cast<rlim_t>(wanted), std::max<rlim_t>(room, 1)));
}

} // namespace

DoorForwarder::DoorForwarder(SocketHandle listening, DoorForwarderSettings settings)
    : listener_(std::move(listening)), settings_(std::move(settings)), stop_(NewEventFd()),
      wake_(NewEventFd()), budget_(std::max(settings_.attemptsTotal, 1)) {
    // limits_ refers to budget_ and to the descriptor in stop_, so both must outlive every wait
    // that uses it; run() joins the workers before it returns for that reason.
    limits_.attemptsPerWait = settings_.attemptsPerWait;
    limits_.shared = &budget_;
    limits_.stop = stop_.fd();
    maxConnections_ = ConnectionsWithinDescriptorLimit(std::max(settings_.maxConnections, 1),
                                                       std::max(settings_.attemptsTotal, 1));
    // The connection poll reported may be gone before accept takes it.
    ::fcntl(listener_.fd(), F_SETFL, ::fcntl(listener_.fd(), F_GETFL) | O_NONBLOCK);
}

void DoorForwarder::stop() noexcept {
    // Nothing reads stop_, so it stays readable from the first call on and every poll that
    // includes it sees the stop, however late it starts.
    Signal(stop_.fd());
}

void DoorForwarder::wake() noexcept {
    Signal(wake_.fd());
}

DoorForwarder::Counts DoorForwarder::counts() const {
    const std::lock_guard lock(mutex_);
    return {connections_, waiting_, openings_};
}

void DoorForwarder::log(const std::u16string& line) {
    const std::lock_guard lock(logMutex_);
    if (settings_.log)
        settings_.log(line);
}

void DoorForwarder::reapFinished() {
    std::list<Worker> finished;
    {
        const std::lock_guard lock(mutex_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            // The successor is taken first: splice moves the node itself into finished, and
            // stepping on from it afterwards would walk the wrong list.
            const auto next = std::next(it);
            if (it->done)
                finished.splice(finished.end(), workers_, it);
            it = next;
        }
    }
    // Joined without mutex_, so workers and counts() are not held up while a thread finishes its
    // last steps.
    for (Worker& worker : finished)
        worker.thread.join();
}

void DoorForwarder::run() {
    struct Shutdown {
        DoorForwarder& self;
        ~Shutdown() {
            // Needed here too, because run() also leaves when poll fails, with nobody having
            // called stop().
            self.stop();
            self.listener_.reset();
            {
                const std::lock_guard lock(self.mutex_);
                // Set under the mutex so that a worker between testing the condition and going to
                // sleep cannot miss the notification that follows. The joins come after the lock
                // is released, as each worker takes mutex_ once more before it ends.
                self.stopping_ = true;
            }
            self.outcome_.notify_all();
            // Every relay and every wait sees the stop descriptor and ends; no worker is added now.
            for (Worker& worker : self.workers_)
                worker.thread.join();
            self.workers_.clear();
        }
    } shutdown{*this};
    for (;;) {
        reapFinished();
        bool room = false;
        {
            const std::lock_guard lock(mutex_);
            room = connections_ < maxConnections_;
        }
        // poll ignores a negative descriptor, so at the maximum the listener is left out and new
        // connections stay queued. The wait has no timeout; wake_ is what ends it when a worker
        // finishes and makes room.
        pollfd fds[3] = {
            {room ? listener_.fd() : -1, POLLIN, 0}, {stop_.fd(), POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            log(u"cannot wait for connections: " + Utf16(std::strerror(errno)));
            return;
        }
        if (fds[1].revents != 0)
            return;
        if (fds[2].revents != 0) {
            // One read resets the counter, however many workers signalled. Going round again reaps
            // all that are done and works out the room anew; a connection still queued is reported
            // by the next poll.
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(wake_.fd(), &count, sizeof count);
            continue;
        }
        if (fds[0].revents == 0)
            continue;
        SocketHandle client(::accept4(listener_.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!client.isOpen()) {
            const int err = errno;
            if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED)
                continue;
            log(u"cannot accept a connection: " + Utf16(std::strerror(err)));
            if (ResourceShortage(err)) {
                // The connection is still queued, so polling the listener at once would spin.
                // Waiting on stop_ instead of sleeping lets a stop cut the pause short.
                pollfd stop{stop_.fd(), POLLIN, 0};
                ::poll(&stop, 1, kShortagePauseMs);
            }
            continue;
        }
        std::list<Worker>::iterator self;
        {
            const std::lock_guard lock(mutex_);
            // List iterators stay valid while other workers come and go, so the thread can keep
            // self to mark its own entry.
            self = workers_.emplace(workers_.end());
            ++connections_;
        }
        try {
            // The worker may set done before this assignment is complete. That does no harm, as
            // only this same thread reaps, and it does so on a later round.
            self->thread = std::thread([this, self, connection = std::move(client)]() mutable {
                serve(std::move(connection));
                {
                    const std::lock_guard lock(mutex_);
                    // done and the count change together under the lock, before the wake, so the
                    // acceptor finds both updated when it looks.
                    self->done = true;
                    --connections_;
                }
                wake();
            });
        } catch (const std::system_error& e) {
            {
                const std::lock_guard lock(mutex_);
                // No thread started, so the entry must go here: it would never be marked done, and
                // its place would stay taken.
                workers_.erase(self);
                --connections_;
            }
            log(u"cannot serve a connection: " + Utf16(e.what()));
        }
    }
}

void DoorForwarder::serve(SocketHandle client) {
    SocketHandle connection = openDoor();
    if (!connection.isOpen())
        return; // closing the client tells it
    const RelayResult relay = RelaySockets(std::move(client), std::move(connection), stop_.fd());
    if (relay.end == RelayEnd::ConnectionLost)
        log(u"connection through the door lost: " + Utf16(std::strerror(relay.error)));
}

SocketHandle DoorForwarder::openDoor() {
    std::unique_lock lock(mutex_);
    if (stopping_)
        return {};
    // With opening 3 in flight, openings_ is 3 and ended_ is 2, so this waits until ended_ reaches
    // 3. Comparing numbers instead of testing opening_ keeps a slow waker from being caught by
    // opening 4, should that have started meanwhile.
    if (opening_) {
        // A second knock now would interleave with the one in flight: wait for its outcome.
        const std::uint64_t awaited = openings_;
        ++waiting_;
        outcome_.wait(lock, [&] { return ended_ >= awaited || stopping_; });
        --waiting_;
        if (stopping_ || !openedTo_)
            return {}; // a failure was told by the opening
        // Copied while locked, since a later opening may replace openedTo_ during the wait below,
        // which runs unlocked so that other connections can go on.
        const SocketAddress to = *openedTo_;
        lock.unlock();
        DoorResult door = WaitForDoor(to, to.port(), settings_.connectTimeoutMs, limits_);
        if (door.answer == DoorAnswer::Answered)
            return std::move(door.connection);
        // A stop also ends the wait as Silent, and that is not worth a line in the log.
        if (!Readable(stop_.fd()))
            log(u"door opened, but " + AddressText(to) + u" then gave " + AnswerText(door.answer));
        return {};
    }
    opening_ = true;
    ++openings_;
    // The opener can take long, so it runs unlocked; opening_ alone keeps a second one from
    // starting.
    lock.unlock();

    SocketHandle connection;
    std::u16string failure;
    try {
        connection = settings_.openDoor(limits_);
        if (!connection.isOpen())
            failure = u"the door did not open";
    } catch (const Exception& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = Utf16(e.what());
    }
    // The waiting connections need this address for their own attempts. When it cannot be had they
    // are closed as after a failure, though this worker still uses its connection.
    std::optional<SocketAddress> peer;
    if (connection.isOpen()) {
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        if (::getpeername(connection.fd(), reinterpret_cast<sockaddr*>(&address), &size) == 0)
            peer = SocketAddress::FromSockaddr(reinterpret_cast<const sockaddr*>(&address), size);
    }
    lock.lock();
    // The three change under one lock, so a woken worker sees the outcome along with the number
    // that announces it. This is reached after a caught failure too, or the waiters would sleep
    // until the stop.
    opening_ = false;
    ended_ = openings_;
    openedTo_ = peer;
    lock.unlock();
    outcome_.notify_all();
    if (!failure.empty() && !Readable(stop_.fd()))
        log(failure);
    return connection;
}

SocketHandle ListenOn(const SocketAddress& address, int backlog) {
    SocketHandle socket = OpenSocket(address.family(), SOCK_STREAM);
    // Lets a restarted program bind the port while old connections on it are still in TIME_WAIT.
    const int on = 1;
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(socket.fd(), address.get(), address.size()) != 0 || ::listen(socket.fd(), backlog) != 0)
        throw LastSocketError();
    return socket;
}

std::optional<SocketAddress> ListenAddressFromText(std::string_view text) {
    std::string host = "127.0.0.1";
    std::string_view port = text;
    bool ipv6 = false;
    // "[::1]:2222" gives the host "::1" and the port "2222"; "2222" alone has no colon and keeps
    // the default host. An IPv6 address without brackets is split at its last colon and then
    // refused by the IPv4 parse.
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find("]:");
        if (close == std::string_view::npos)
            return std::nullopt;
        host = std::string(text.substr(1, close - 1));
        port = text.substr(close + 2);
        ipv6 = true;
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        host = std::string(text.substr(0, colon));
        port = text.substr(colon + 1);
    }
    unsigned number = 0;
    // from_chars takes no blanks or sign and stops at the first other character, so "22x" fails
    // the test that the whole text was used.
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || number == 0 ||
        number > 65535)
        return std::nullopt;
    const auto portNumber = static_cast<std::uint16_t>(number);
    if (ipv6) {
        in6_addr address{};
        if (::inet_pton(AF_INET6, host.c_str(), &address) != 1)
            return std::nullopt;
        return SocketAddress::IPv6(address, 0, portNumber);
    }
    in_addr address{};
    if (::inet_pton(AF_INET, host.c_str(), &address) != 1)
        return std::nullopt;
    // inet_pton stores network byte order, while IPv4() takes the number in host order.
    return SocketAddress::IPv4(ntohl(address.s_addr), portNumber);
}

} // namespace tarrowin
