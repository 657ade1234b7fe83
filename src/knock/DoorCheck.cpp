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
    explicit Attempts(const DoorWaitLimits& limits) : limits_(limits) {}
    ~Attempts() {
        while (!sockets_.empty())
            drop(0);
    }
    Attempts(const Attempts&) = delete;
    Attempts& operator=(const Attempts&) = delete;

    // Whether a new attempt may start now: a slot of the shared budget is taken for it, and the
    // oldest attempt makes room when this wait has its most.
    bool reserve() {
        if (limits_.shared && !limits_.shared->take())
            return false;
        if (!sockets_.empty() && static_cast<int>(sockets_.size()) >= std::max(limits_.attemptsPerWait, 1))
            drop(0);
        return true;
    }

    // Starts one in the room reserve() made; a connection made or failed at once is the result,
    // else nothing (it waits).
    std::optional<int> start(const SocketAddress& to) {
        SocketHandle socket;
        try {
            socket = OpenSocket(to.family(), SOCK_STREAM, true);
        } catch (const SocketError& e) {
            giveBack();
            return e.code();
        }
        latest_ = ++serial_;
        if (::connect(socket.fd(), to.get(), to.size()) == 0) {
            giveBack();
            winner_ = std::move(socket);
            return 0;
        }
        if (errno != EINPROGRESS && errno != EAGAIN) {
            const int err = errno;
            giveBack();
            return err;
        }
        sockets_.push_back(std::move(socket));
        serials_.push_back(latest_);
        return std::nullopt;
    }

    bool stopped() const { return stopped_; }

    bool latestPending() const { return !serials_.empty() && serials_.back() == latest_; }

    // Waits until an attempt ends or the time is up. Returns the errno of the one that ended last
    // (0 for a connection, then in winner()), or nothing when none ended.
    std::optional<int> wait(Clock::duration timeout) {
        std::vector<pollfd> fds;
        for (const SocketHandle& socket : sockets_)
            fds.push_back({socket.fd(), POLLOUT, 0});
        fds.push_back({limits_.stop, POLLIN, 0});
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(timeout, Clock::duration::zero()));
        const timespec wait{static_cast<time_t>(ns.count() / 1000000000),
                            static_cast<long>(ns.count() % 1000000000)};
        const int ready = ::ppoll(fds.data(), fds.size(), &wait, nullptr);
        if (ready <= 0)
            return std::nullopt; // the time is up, or a signal: the caller looks at the clock again
        if (fds.back().revents != 0) {
            stopped_ = true;
            return std::nullopt;
        }
        fds.pop_back();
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
            drop(i);
            if (winner_.isOpen())
                return 0;
        }
        return ended;
    }

    SocketHandle takeWinner() { return std::move(winner_); }

private:
    void giveBack() {
        if (limits_.shared)
            limits_.shared->giveBack();
    }

    // Gives the attempt up (nothing of one that ended stays behind) with its slot.
    void drop(std::size_t i) {
        if (sockets_[i].isOpen())
            AbandonConnection(sockets_[i]);
        sockets_.erase(sockets_.begin() + static_cast<std::ptrdiff_t>(i));
        serials_.erase(serials_.begin() + static_cast<std::ptrdiff_t>(i));
        giveBack();
    }

    const DoorWaitLimits& limits_;
    bool stopped_ = false;
    std::vector<SocketHandle> sockets_;
    std::vector<unsigned> serials_; // the order they started in
    unsigned serial_ = 0;
    unsigned latest_ = 0;
    SocketHandle winner_;
};

} // namespace

bool DoorAttemptBudget::take() noexcept {
    int free = free_.load(std::memory_order_relaxed);
    while (free > 0) {
        if (free_.compare_exchange_weak(free, free - 1, std::memory_order_acquire))
            return true;
    }
    return false;
}

DoorResult WaitForDoor(const SocketAddress& address, std::uint16_t port, int timeoutMs,
                       const DoorWaitLimits& limits) {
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
    Attempts attempts(limits);
    DoorAnswer latest = DoorAnswer::Silent;
    auto nextStart = begin;
    for (;;) {
        if (attempts.stopped())
            return done(DoorAnswer::Silent);
        auto now = Clock::now();
        if (now >= deadline)
            return done(attempts.latestPending() ? DoorAnswer::Silent : latest);
        if (now >= nextStart && !attempts.reserve()) {
            nextStart = now + kRetryAfterFailure; // every slot is taken: wait for one
        } else if (now >= nextStart) {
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
