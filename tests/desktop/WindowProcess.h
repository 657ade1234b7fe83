#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

namespace tarrowin::test {

inline const QString kWindowProgram = QStringLiteral(TARROWIN_BINARY_DIR "/src/tarrowin");

// The environment of the test without any way to a display: no X or Wayland display, no platform
// chosen.
QProcessEnvironment EnvironmentWithoutDisplay();

// A virtual X display of its own (Xvfb, on a free display number) and xdotool to look at its windows
// and type on it.
class VirtualDisplay {
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // Empty when Xvfb or xdotool is missing or the display did not start: why, for a skip.
    const QString& unavailable() const { return unavailable_; }
    // The environment of the test, with this display and the X platform.
    QProcessEnvironment environment() const;

    // The first visible window whose title matches titleRegex, waited for up to timeoutMs; empty
    // when none came.
    QString waitForWindow(const QString& titleRegex, int timeoutMs = 20000) const;
    // Whether a visible window's title matches titleRegex now.
    bool hasWindow(const QString& titleRegex) const;
    // Gives window the keyboard focus, then types text and presses keys (xdotool key names).
    void focus(const QString& window) const;
    void type(const QString& text) const;
    void keys(const QStringList& keyNames) const;

private:
    QString xdotool(const QStringList& args) const;

    std::unique_ptr<QProcess> server_;
    QString display_;
    QString unavailable_;
};

// The window program, running.
class WindowProcess {
public:
    WindowProcess(const QStringList& args, const QProcessEnvironment& environment);
    ~WindowProcess();

    qint64 pid() const { return process_.processId(); }
    void signal(int sig) const;
    // Waits for the end; false when it did not come within timeoutMs.
    bool waitForEnd(int timeoutMs);
    bool endedBySignal(int sig) const;
    bool exitedWith(int code) const;
    QByteArray standardError() { return process_.readAllStandardError(); }

private:
    QProcess process_;
};

} // namespace tarrowin::test
