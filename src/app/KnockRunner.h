#pragma once

#include "knock/NetworkKnock.h"

#include <QObject>
#include <QString>
#include <memory>
#include <thread>

namespace tarrowin {

// Carries out knock runs for a window on a worker thread, one run at a time, so that the window
// keeps working during the pauses. Lives on the window's thread; its signals arrive there.
class KnockRunner : public QObject {
    Q_OBJECT

public:
    // What a run works on, read from the window at the press.
    struct Request {
        QString command;
        QString host;
        bool autoDelay = true;
    };

    explicit KnockRunner(const HostResolver& resolver, QObject* parent = nullptr);
    // Stops a run still active and waits for its thread.
    ~KnockRunner() override;

    bool isRunning() const { return worker_.joinable(); }
    // Starts a run; false (and nothing happens) while another run is active.
    bool start(const Request& request);
    // Asks the active run to stop: a pause or a waiting message ends at once. finished() follows.
    // isRunning() is false before any signal about the run's end is sent.
    void cancel();
    // Stops the active run and waits for its thread; no signal follows for that run.
    void stopAndWait();

Q_SIGNALS:
    // One log entry of the run, in the order the run wrote them. A run stopped by cancel() ends
    // with StoppedLogLine, after the lines of the steps it carried out.
    void logLine(const QString& line);
    // The plain message box. During a run, the run waits until the receiver returns; the message
    // of a command too short to run ("Need more params") comes once the run has ended.
    void messageRequested(const QString& text);
    // The run ended with an error (the error's text), just before finished().
    void failed(const QString& errorText);
    void finished();

private:
    struct RunControl;
    class Environment;
    // How a run ended, handed from the worker to the window's thread.
    struct RunEnd {
        bool stopped = false;
        QString message;
        bool failed = false;
        QString errorText;
    };

    void work(const std::shared_ptr<RunControl>& control, const Request& request);
    void post(std::function<void()> call);
    void runEnded(const std::shared_ptr<RunControl>& control, const RunEnd& end);

    const HostResolver& resolver_;
    std::shared_ptr<RunControl> current_;
    std::thread worker_;
};

} // namespace tarrowin
