#include "knock/ConnectionRelay.h"

#include "knock/Socket.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarrowin {

namespace {

// SIGPIPE is held back on this thread while the object lives (a write to a reader that went away
// fails with EPIPE instead), and one raised meanwhile is taken away before it is let through again.
class SigpipeHeldBack {
public:
    SigpipeHeldBack() {
        sigemptyset(&sigpipe_);
        sigaddset(&sigpipe_, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &sigpipe_, &previous_);
    }
    ~SigpipeHeldBack() {
        if (sigismember(&previous_, SIGPIPE) == 1)
            return;
        const timespec now{0, 0};
        while (::sigtimedwait(&sigpipe_, nullptr, &now) == SIGPIPE) {
        }
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeHeldBack(const SigpipeHeldBack&) = delete;
    SigpipeHeldBack& operator=(const SigpipeHeldBack&) = delete;

private:
    sigset_t sigpipe_{};
    sigset_t previous_{};
};

bool IsSocket(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Whether splice can move bytes from or to the descriptor: pipes and sockets, and regular files
// (written at their position, so not those opened for appending).
bool Spliceable(int fd, bool writing) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
        return true;
    return S_ISREG(st.st_mode) && (!writing || (::fcntl(fd, F_GETFL) & O_APPEND) == 0);
}

// The pipe between the two ends of a spliced direction; the system may allow less (pipe-max-size
// is 1 MiB by default).
constexpr int kPipeSize = 1 << 20;

bool Retry(int err) {
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

// Whether the next byte a socket gives is TCP's urgent byte (the urgent mark).
bool AtUrgentMark(int fd) {
    int atMark = 0;
    return ::ioctl(fd, SIOCATMARK, &atMark) == 0 && atMark != 0;
}

// One direction of the relay: bytes from one descriptor to another, through a kernel pipe or a
// buffer. Reads only when there is room, so that a slow reader slows down the writer.
//
// Splice stops before TCP's urgent mark and moves nothing at it although poll reports input: it
// fails with EAGAIN, or returns 0 as at the end of the stream (from a blocking socket, or after
// the peer's end). A plain receive passes the mark: without SO_OOBINLINE the urgent byte is out of
// band and left out, and the socket leaves its urgent state. So where splice makes no progress
// from a socket, one receive takes the next stretch into a side buffer, whose bytes follow the
// pipe's, and splice goes on.
class Direction {
public:
    Direction(int from, int to) : from_(from), to_(to), fromSocket_(IsSocket(from)) {
        int fds[2];
        if (Spliceable(from, false) && Spliceable(to, true) && ::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
            pipeRead_ = fds[0];
            pipeWrite_ = fds[1];
            // A larger pipe moves more per call; the default one holds 64 KiB.
            const int size = ::fcntl(pipeWrite_, F_SETPIPE_SZ, kPipeSize);
            capacity_ = size > 0 ? size : kRelayBufferSize;
        } else {
            buffer_ = std::make_unique<char[]>(kRelayBufferSize);
        }
    }
    ~Direction() { closePipe(); }
    Direction(const Direction&) = delete;
    Direction& operator=(const Direction&) = delete;

    bool wantsInput() const {
        if (inputEnded_)
            return false;
        return splicing() ? stashed_ == 0 && pending_ < capacity_ && !pipeFull_ : pending_ == 0;
    }
    bool hasPending() const { return pending_ > 0 || stashed_ > 0; }
    bool finished() const { return inputEnded_ && !hasPending(); }
    void endInput() { inputEnded_ = true; }
    std::uint64_t moved() const { return moved_; }

    // Takes what the input has; 0, or the errno of a failed read.
    int fill() {
        if (splicing()) {
            const ssize_t n =
                ::splice(from_, nullptr, pipeWrite_, nullptr, static_cast<size_t>(capacity_ - pending_),
                         SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            const int error = n < 0 ? errno : 0;
            if (n > 0)
                return filled(n, 0);
            // No progress from a socket: at the urgent mark, at the end, or (with room in the
            // pipe) nothing there. Never taken as the end before a receive says so.
            if (fromSocket_ && (n == 0 || error == EAGAIN) &&
                (n == 0 || pending_ == 0 || AtUrgentMark(from_)))
                return receivePastMark();
            if (n == 0 || error != EINVAL || pending_ > 0)
                return filled(n, error);
            useBuffer(); // this input cannot be spliced after all
        }
        const ssize_t n = ::read(from_, buffer_.get(), kRelayBufferSize);
        return filled(n, n < 0 ? errno : 0);
    }

    // Writes what it can of what was taken; 0, or the errno of a failed write.
    int drain() {
        if (splicing()) {
            stashToPipe();
            if (pending_ == 0)
                return 0;
            const ssize_t n = ::splice(pipeRead_, nullptr, to_, nullptr, static_cast<size_t>(pending_),
                                       SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            const int error = n < 0 ? errno : 0;
            if (n >= 0 || error != EINVAL) {
                const int result = drained(n, error);
                stashToPipe();
                return result;
            }
            useBuffer(); // this output cannot be spliced after all
        }
        const ssize_t n = ::write(to_, buffer_.get() + offset_, static_cast<size_t>(pending_));
        return drained(n, n < 0 ? errno : 0);
    }

private:
    bool splicing() const { return pipeRead_ >= 0; }

    int filled(ssize_t n, int error) {
        // The pipe counts pieces as well as bytes: many small ones fill it below its size in bytes.
        // Then the input waits for a drain, or poll would report it readable again and again.
        if (n < 0 && error == EAGAIN && splicing() && pending_ > 0)
            pipeFull_ = true;
        if (n > 0) {
            pending_ += static_cast<int>(n);
            moved_ += static_cast<std::uint64_t>(n);
        } else if (n == 0) {
            inputEnded_ = true;
        } else if (!Retry(error)) {
            return error;
        }
        return 0;
    }

    int drained(ssize_t n, int error) {
        if (n > 0) {
            pipeFull_ = false;
            pending_ -= static_cast<int>(n);
            offset_ = pending_ > 0 ? offset_ + static_cast<int>(n) : 0;
        } else if (n < 0 && !Retry(error)) {
            return error;
        }
        return 0;
    }

    // One receive into the side buffer; the pipe takes what it has room for at once.
    int receivePastMark() {
        if (!stash_)
            stash_ = std::make_unique<char[]>(kRelayBufferSize);
        const ssize_t n = ::recv(from_, stash_.get(), kRelayBufferSize, MSG_DONTWAIT);
        if (n == 0) {
            inputEnded_ = true;
        } else if (n < 0) {
            return Retry(errno) ? 0 : errno;
        } else {
            stashed_ = static_cast<int>(n);
            stashOffset_ = 0;
            moved_ += static_cast<std::uint64_t>(n);
            stashToPipe();
        }
        return 0;
    }

    // Moves what the side buffer holds into the pipe, behind its bytes, as far as there is room.
    void stashToPipe() {
        while (stashed_ > 0) {
            const ssize_t n = ::write(pipeWrite_, stash_.get() + stashOffset_, static_cast<size_t>(stashed_));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            stashed_ -= static_cast<int>(n);
            stashOffset_ = stashed_ > 0 ? stashOffset_ + static_cast<int>(n) : 0;
            pending_ += static_cast<int>(n);
        }
    }

    // Goes on with the buffer, taking along what the pipe holds and then the side buffer.
    void useBuffer() {
        buffer_ =
            std::make_unique<char[]>(static_cast<size_t>(std::max(capacity_, kRelayBufferSize) + stashed_));
        int got = 0;
        while (got < pending_) {
            const ssize_t n = ::read(pipeRead_, buffer_.get() + got, static_cast<size_t>(pending_ - got));
            if (n <= 0 && !(n < 0 && errno == EINTR))
                break;
            if (n > 0)
                got += static_cast<int>(n);
        }
        if (stashed_ > 0)
            std::memcpy(buffer_.get() + got, stash_.get() + stashOffset_, static_cast<size_t>(stashed_));
        pending_ = got + stashed_;
        offset_ = 0;
        stashed_ = 0;
        stash_.reset();
        closePipe();
    }

    void closePipe() {
        for (int* fd : {&pipeRead_, &pipeWrite_}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }

    int from_;
    int to_;
    bool fromSocket_;
    int pipeRead_ = -1;
    int pipeWrite_ = -1;
    std::unique_ptr<char[]> buffer_;
    int offset_ = 0;
    int pending_ = 0;
    int capacity_ = kRelayBufferSize; // of the pipe
    bool inputEnded_ = false;
    bool pipeFull_ = false; // no room for another piece until a drain
    // Received past an urgent mark, to follow the pipe's bytes.
    std::unique_ptr<char[]> stash_;
    int stashOffset_ = 0;
    int stashed_ = 0;
    std::uint64_t moved_ = 0;
};

// The output has ended: a socket is shut down for writing; anything else is closed, /dev/null
// taking its number, so that the reader sees the end and the number never names another file.
void EndOutput(int fd) {
    if (IsSocket(fd) && ::shutdown(fd, SHUT_WR) == 0)
        return;
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0 || ::dup2(null, fd) < 0)
        ::close(fd);
    if (null >= 0 && null != fd)
        ::close(null);
}

void SetNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// The relay between input and output on one side (the same socket for both, or two descriptors)
// and a connected socket on the other, until both directions have ended or stop is readable.
RelayResult Relay(int input, int output, int socket, int stop) {
    const SigpipeHeldBack sigpipe;
    SetNonBlocking(socket);
    Direction up(input, socket);    // input to the connection
    Direction down(socket, output); // the connection to output
    bool upEnded = false;
    bool downEnded = false;
    // The errno of a failed connection. Nothing more is sent, but what was received before the
    // failure (held by the relay, or still in the socket) goes to the output before the relay ends.
    int lost = 0;
    RelayResult result;
    const auto finish = [&](RelayEnd end, int error = 0) {
        result.end = end;
        result.error = error;
        result.sent = up.moved();
        result.received = down.moved();
        return result;
    };
    const auto outputClosed = [&] {
        return lost ? finish(RelayEnd::ConnectionLost, lost) : finish(RelayEnd::OutputClosed);
    };
    for (;;) {
        if (!lost && !upEnded && up.finished()) {
            ::shutdown(socket, SHUT_WR);
            upEnded = true;
        }
        if (!downEnded && down.finished()) {
            EndOutput(output);
            downEnded = true;
        }
        if (lost && downEnded)
            return finish(RelayEnd::ConnectionLost, lost);
        if (upEnded && downEnded)
            return finish(RelayEnd::Finished);
        const bool sending = !lost && !upEnded;
        // A descriptor is only watched for what the relay can take now: one left in the set with
        // nothing to do could report a hang-up again and again. Urgent data (POLLPRI) is never
        // asked for: it is passed in band, and reported it would stay so until the mark is passed.
        const short netEvents =
            static_cast<short>((down.wantsInput() ? POLLIN : 0) | (!lost && up.hasPending() ? POLLOUT : 0));
        pollfd fds[4] = {
            {!lost && up.wantsInput() ? input : -1, POLLIN, 0},
            // While this side still sends, watched also with nothing to do, to see a failure at
            // once; once it has shut down, a hang-up only says the peer's end came too.
            {netEvents != 0 || sending ? socket : -1, netEvents, 0},
            // Watched also with nothing to write, to see the reader go away.
            {downEnded ? -1 : output, static_cast<short>(down.hasPending() ? POLLOUT : 0), 0},
            {stop, POLLIN, 0},
        };
        if (::poll(fds, 4, -1) < 0) {
            if (errno == EINTR)
                continue;
            return finish(RelayEnd::ConnectionLost, errno);
        }
        if (fds[3].revents != 0)
            return finish(RelayEnd::Stopped);
        // Only what was asked for, and a hang-up or an error, calls for a step.
        constexpr short kAnyEnd = POLLHUP | POLLERR | POLLNVAL;
        const short in = static_cast<short>(fds[0].revents & (POLLIN | kAnyEnd));
        const short net = static_cast<short>(fds[1].revents & (netEvents | kAnyEnd));
        const short out = static_cast<short>(fds[2].revents & (POLLOUT | kAnyEnd));
        if (!lost && (net & POLLERR)) {
            if (const int err = PendingSocketError(socket)) {
                lost = err;
                continue;
            }
        }
        // What was just taken is passed on at once where that cannot block (the socket is
        // non-blocking); a poll round for it would only add calls.
        bool sendNow = false;
        if (in != 0) {
            if (up.fill() != 0)
                up.endInput(); // an input that fails (a terminal hung up) has ended
            sendNow = up.hasPending();
        }
        bool netHandled = false;
        if ((net & (POLLIN | POLLHUP | POLLERR)) && down.wantsInput()) {
            netHandled = true;
            if (const int err = down.fill()) {
                if (!lost)
                    lost = err;
                down.endInput(); // nothing more comes from a failed connection
            }
        }
        if (!lost && ((net & (POLLOUT | POLLHUP | POLLERR)) || sendNow) && up.hasPending()) {
            netHandled = true;
            if (const int err = up.drain())
                lost = err;
        }
        if ((net & POLLHUP) && !netHandled && sending)
            lost = EPIPE; // closed while this side still sends
        if (out != 0 && !down.hasPending())
            return outputClosed(); // a hang-up or an error: the reader is gone
        if (out != 0 && down.drain() != 0)
            return outputClosed();
    }
}

} // namespace

RelayResult RelayConnection(int input, int output, SocketHandle connection) {
    return Relay(input, output, connection.fd(), -1);
}

RelayResult RelaySockets(SocketHandle client, SocketHandle connection, int stop) {
    // Both ends must be non-blocking: a write to a blocking socket waits for all of its room,
    // and meanwhile the other direction would stand still.
    SetNonBlocking(client.fd());
    return Relay(client.fd(), client.fd(), connection.fd(), stop);
}

} // namespace tarrowin
