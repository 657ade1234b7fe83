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
    void cancel();
    // Stops the active run and waits for its thread; no signal follows for that run.
    void stopAndWait();

Q_SIGNALS:
    // One log entry of the run, in the order the run wrote them.
    void logLine(const QString& line);
    // The run waits until the receiver returns: the receiver shows the plain message box.
    void messageRequested(const QString& text);
    // The run ended with an error (the error's text), just before finished().
    void failed(const QString& errorText);
    void finished();

private:
    struct RunControl;
    class Environment;

    void work(const std::shared_ptr<RunControl>& control, const Request& request);
    void post(std::function<void()> call);
    void runEnded(const std::shared_ptr<RunControl>& control, bool hasError, const QString& errorText);

    const HostResolver& resolver_;
    std::shared_ptr<RunControl> current_;
    std::thread worker_;
};

} // namespace tarrowin
