/*
 * Runs a knock command on a worker thread and hands its log lines, messages and end to the
 * window's thread as queued calls. start() gives each run a fresh RunControl shared with its
 * worker; cancel() sets the flag there, and the worker's next knock, message or pause throws
 * KnockCancelled, which work() catches. The end is posted last, so runEnded() comes after the
 * run's log lines.
 */
#include "app/KnockRunner.h"

#include "app/QtText.h"
#include "common/ErrorText.h"

#include <QMetaObject>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tarrowin {

// Shared by the window's thread and one run's worker.
struct KnockRunner::RunControl {
    std::mutex mutex;
    std::condition_variable wake;
    bool cancelled = false;
    // Set on the window's thread once the receiver returns; the worker clears it again for its
    // next message.
    bool messageClosed = false;

    bool isCancelled() {
        std::lock_guard lock(mutex);
        return cancelled;
    }
    void throwIfCancelled() {
        if (isCancelled())
            throw KnockCancelled{};
    }
};

// The worker's view of the window: the values read at the press, log lines and message boxes
// handed to the window's thread, pauses that a cancel cuts short.
class KnockRunner::Environment : public NetworkKnockEnvironment {
public:
    Environment(KnockRunner& runner, std::shared_ptr<RunControl> control, const Request& request)
        : NetworkKnockEnvironment(runner.resolver_), runner_(runner), control_(std::move(control)),
          request_(request) {}

    std::u16string hostText() override { return CoreText(request_.host); }
    bool autoDelay() override { return request_.autoDelay; }

    void appendLog(const std::u16string& entry) override {
        KnockRunner* runner = &runner_;
        runner_.post([runner, line = QtText(entry)] { Q_EMIT runner->logLine(line); });
    }

    void showMessage(const std::u16string& message) override {
        control_->throwIfCancelled();
        const QString text = QtText(message);
        KnockRunner* runner = &runner_;
        std::shared_ptr<RunControl> control = control_;
        // The call holds its own reference to the control, since a cancelled worker stops waiting
        // and may be gone before this runs.
        runner_.post([runner, control, text] {
            if (!control->isCancelled())
                Q_EMIT runner->messageRequested(text);
            // Locked only after the signal returns: cancel() takes the same mutex and may be
            // called while the message is still open.
            std::lock_guard lock(control->mutex);
            control->messageClosed = true;
            control->wake.notify_all();
        });
        std::unique_lock lock(control_->mutex);
        control_->wake.wait(lock, [this] { return control_->messageClosed || control_->cancelled; });
        control_->messageClosed = false;
        if (control_->cancelled)
            throw KnockCancelled{};
    }

    void knockTcp(std::int32_t port) override {
        control_->throwIfCancelled();
        NetworkKnockEnvironment::knockTcp(port);
    }

    void knockUdp(std::int32_t port) override {
        control_->throwIfCancelled();
        NetworkKnockEnvironment::knockUdp(port);
    }

    void sendSpa(SpaCommand& command) override {
        control_->throwIfCancelled();
        NetworkKnockEnvironment::sendSpa(command);
    }

    void sleepMs(std::int32_t ms) override {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        std::unique_lock lock(control_->mutex);
        // wait_until gives back the predicate's value: true means cancelled, false that the whole
        // pause passed. The fixed deadline keeps an early wake from lengthening it.
        if (control_->wake.wait_until(lock, deadline, [this] { return control_->cancelled; }))
            throw KnockCancelled{};
    }

private:
    KnockRunner& runner_;
    std::shared_ptr<RunControl> control_;
    const Request request_;
};

KnockRunner::KnockRunner(const HostResolver& resolver, QObject* parent)
    : QObject(parent), resolver_(resolver) {}

KnockRunner::~KnockRunner() {
    stopAndWait();
}

bool KnockRunner::start(const Request& request) {
    // The thread stays joinable after work() returns, so a new run is refused until runEnded() or
    // stopAndWait() has joined the old one.
    if (isRunning())
        return false;
    current_ = std::make_shared<RunControl>();
    worker_ = std::thread([this, control = current_, request] { work(control, request); });
    return true;
}

void KnockRunner::cancel() {
    if (!current_)
        return;
    // Under the mutex, the flag cannot change between a worker's check and its sleep, so the wake
    // is not missed.
    std::lock_guard lock(current_->mutex);
    current_->cancelled = true;
    current_->wake.notify_all();
}

void KnockRunner::stopAndWait() {
    cancel();
    if (worker_.joinable())
        worker_.join();
    // With current_ empty, an end this run has already queued no longer matches in runEnded() and
    // sends nothing.
    current_.reset();
}

void KnockRunner::post(std::function<void()> call) {
    // Queued to this object's thread; dropped if this object is gone by then.
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void KnockRunner::work(const std::shared_ptr<RunControl>& control, const Request& request) {
    RunEnd end;
    try {
        if (NeedsMoreParams(CoreText(request.command))) {
            // Shown after the run has ended, so that the button no longer offers to stop it.
            end.message = QtText(NeedMoreParamsMessage);
        } else {
            Environment environment(*this, control, request);
            RunKnockCommand(CoreText(request.command), environment);
        }
    } catch (const KnockCancelled&) {
        end.stopped = true;
    } catch (...) {
        end.failed = true;
        end.errorText = QtText(CurrentExceptionText());
    }
    post([this, control, end] { runEnded(control, end); });
}

void KnockRunner::runEnded(const std::shared_ptr<RunControl>& control, const RunEnd& end) {
    // If run A is stopped and run B started, A's queued end still carries A's control, which
    // differs from B's, so B is not joined by mistake.
    if (control != current_)
        return; // stopAndWait() has already finished this run
    // Joined and reset before the signals, so that a receiver can already start the next run.
    worker_.join();
    current_.reset();
    if (end.stopped)
        Q_EMIT logLine(QtText(StoppedLogLine));
    if (!end.message.isEmpty())
        Q_EMIT messageRequested(end.message);
    // An error that surfaces after a cancel is not reported; finished() still follows.
    if (end.failed && !control->isCancelled())
        Q_EMIT failed(end.errorText);
    Q_EMIT finished();
}

} // namespace tarrowin
