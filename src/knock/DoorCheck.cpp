#include "knock/DoorCheck.h"

#include "knock/Socket.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include <poll.h>
#include <sys/socket.h>

namespace tarrowin {

namespace {

using Clock = std::chrono::steady_clock;

DoorAnswer AnswerOf(int err) {
    return err == ECONNREFUSED ? DoorAnswer::Refused : DoorAnswer::Unreachable;
}

// The attempts of one wait; those still open when it ends are dropped without a trace.
class Attempts {
public:
    ~Attempts() {
        for (SocketHandle& socket : sockets_)
            AbandonConnection(socket);
    }

    // Starts one; a connection made or failed at once is the result, else nothing (it waits).
    std::optional<int> start(const SocketAddress& to) {
        SocketHandle socket;
        try {
            socket = OpenSocket(to.family(), SOCK_STREAM, true);
        } catch (const SocketError& e) {
            return e.code();
        }
        latest_ = ++serial_;
        if (::connect(socket.fd(), to.get(), to.size()) == 0) {
            winner_ = std::move(socket);
            return 0;
        }
        if (errno != EINPROGRESS && errno != EAGAIN)
            return errno;
        sockets_.push_back(std::move(socket));
        serials_.push_back(latest_);
        return std::nullopt;
    }

    bool latestPending() const { return !serials_.empty() && serials_.back() == latest_; }

    // Waits until an attempt ends or the time is up. Returns the errno of the one that ended last
    // (0 for a connection, then in winner()), or nothing when none ended.
    std::optional<int> wait(Clock::duration timeout) {
        std::vector<pollfd> fds;
        for (const SocketHandle& socket : sockets_)
            fds.push_back({socket.fd(), POLLOUT, 0});
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(timeout, Clock::duration::zero()));
        const timespec wait{static_cast<time_t>(ns.count() / 1000000000),
                            static_cast<long>(ns.count() % 1000000000)};
        const int ready = ::ppoll(fds.data(), fds.size(), &wait, nullptr);
        if (ready <= 0)
            return std::nullopt; // the time is up, or a signal: the caller looks at the clock again
        std::optional<int> ended;
        // Backwards, so that removing one leaves the indexes still to visit as they are.
        for (std::size_t i = fds.size(); i-- > 0;) {
            if (fds[i].revents == 0)
                continue;
            const int err = PendingSocketError(fds[i].fd);
            if (err == 0) {
                winner_ = std::move(sockets_[i]);
            } else if (!ended || serials_[i] == latest_) {
                ended = err;
            }
            sockets_.erase(sockets_.begin() + static_cast<std::ptrdiff_t>(i));
            serials_.erase(serials_.begin() + static_cast<std::ptrdiff_t>(i));
            if (winner_.isOpen())
                return 0;
        }
        return ended;
    }

    SocketHandle takeWinner() { return std::move(winner_); }

private:
    std::vector<SocketHandle> sockets_;
    std::vector<unsigned> serials_; // the order they started in
    unsigned serial_ = 0;
    unsigned latest_ = 0;
    SocketHandle winner_;
};

} // namespace

DoorResult WaitForDoor(const SocketAddress& address, std::uint16_t port, int timeoutMs) {
    const SocketAddress to = address.withPort(port);
    const auto begin = Clock::now();
    const auto deadline = begin + std::chrono::milliseconds(timeoutMs);
    const auto done = [&](DoorAnswer answer, SocketHandle connection = {}) {
        DoorResult result;
        result.answer = answer;
        result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
        result.connection = std::move(connection);
        return result;
    };
    Attempts attempts;
    DoorAnswer latest = DoorAnswer::Silent;
    auto nextStart = begin;
    for (;;) {
        auto now = Clock::now();
        if (now >= deadline)
            return done(attempts.latestPending() ? DoorAnswer::Silent : latest);
        if (now >= nextStart) {
            const std::optional<int> err = attempts.start(to);
            if (err && *err == 0)
                return done(DoorAnswer::Answered, attempts.takeWinner());
            if (err) {
                latest = AnswerOf(*err);
                nextStart = now + kRetryAfterFailure;
            } else {
                nextStart = now + kRetryWhileUnanswered;
            }
        }
        const auto until = std::min(nextStart, deadline);
        // With no attempt open this only sleeps until the next one.
        const std::optional<int> ended = attempts.wait(until - Clock::now());
        if (ended && *ended == 0)
            return done(DoorAnswer::Answered, attempts.takeWinner());
        if (ended) {
            latest = AnswerOf(*ended);
            nextStart = std::min(nextStart, Clock::now() + kRetryAfterFailure);
        }
    }
}

} // namespace tarrowin
