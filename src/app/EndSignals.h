#pragma once

#include <QObject>

class QSocketNotifier;

namespace tarrowin {

// SIGTERM, SIGHUP and SIGINT (a logout, `kill`, Ctrl-C in the terminal that started it) reach the
// program as a request to close its window, so that nothing unsaved is lost without a question. A
// second one while the first is still being handled ends the program at once, as the signal does by
// default. The handler itself only writes the signal's number to a pipe; everything else runs in
// the event loop.
// One instance at a time.
class EndSignals : public QObject {
    Q_OBJECT

public:
    explicit EndSignals(QObject* parent = nullptr);
    // Puts the dispositions back as they were.
    ~EndSignals() override;
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

    // The request was answered and the program goes on (the user went back to the window): the
    // next signal asks again instead of ending the program.
    void rearm();

Q_SIGNALS:
    void endRequested(int signal);

private:
    void readPipe();

    int readEnd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace tarrowin
