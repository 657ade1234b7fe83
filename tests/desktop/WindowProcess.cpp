/*
 * Runs a private X server and the window program as child processes, so that tests can watch
 * windows and type into them. VirtualDisplay starts the server when constructed, and its
 * environment() carries the display number to the xdotool calls and to the program a test starts.
 * WindowProcess holds that program and tells how it ended. Check unavailable() before using the
 * display, because a failed start leaves no display number.
 */
#include "desktop/WindowProcess.h"

#include <QDeadlineTimer>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace tarrowin::test {

// Works on a copy, so the environment of the test process itself stays as it is.
QProcessEnvironment EnvironmentWithoutDisplay() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

VirtualDisplay::VirtualDisplay() {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
        unavailable_ = QStringLiteral("Xvfb or xdotool is missing (scripts/bootstrap installs them)");
        return;
    }
    // Created only after both tools were found; the destructor relies on a null pointer meaning
    // that nothing was started.
    server_ = std::make_unique<QProcess>();
    server_->setProcessChannelMode(QProcess::SeparateChannels);
    server_->setStandardErrorFile(QProcess::nullDevice());
    // Xvfb picks a free display number and writes it to standard output.
    server_->start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                          QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                          QStringLiteral("1024x768x24")});
    QDeadlineTimer deadline(30000);
    QByteArray number;
    // Output may arrive in pieces, so only the newline proves the number complete: "9" could be
    // the start of "99\n". Waiting in 200 ms steps lets the loop notice the deadline or a server
    // that has ended.
    while (!number.contains('\n') && !deadline.hasExpired() && server_->state() != QProcess::NotRunning) {
        server_->waitForReadyRead(200);
        number += server_->readAllStandardOutput();
    }
    if (!number.contains('\n')) {
        unavailable_ = QStringLiteral("Xvfb did not start");
        return;
    }
    display_ = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
}

VirtualDisplay::~VirtualDisplay() {
    // Asks the server to end, and kills it if it is still there after 5 s. The last wait collects
    // the killed process before QProcess is destroyed.
    if (server_) {
        server_->terminate();
        if (!server_->waitForFinished(5000))
            server_->kill();
        server_->waitForFinished(5000);
    }
}

QProcessEnvironment VirtualDisplay::environment() const {
    QProcessEnvironment environment = EnvironmentWithoutDisplay();
    environment.insert(QStringLiteral("DISPLAY"), display_);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // In a sanitizer build: the X keyboard library strndup()s a reply that holds no NUL within its
    // bound, which strict string checks report as an overflow before the window ever shows.
    const QString sanitizer = environment.value(QStringLiteral("ASAN_OPTIONS"));
    // Appended last, so it wins over an earlier setting of the same option.
    if (!sanitizer.isEmpty())
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           sanitizer + QStringLiteral(":strict_string_checks=0"));
    return environment;
}

// Runs one xdotool command to its end and returns its trimmed output. A search without a match
// prints nothing, which the callers read as "no such window". A command still running after 10 s
// is killed and recorded as a non-fatal failure.
QString VirtualDisplay::xdotool(const QStringList& args) const {
    QProcess tool;
    tool.setProcessEnvironment(environment());
    tool.start(QStringLiteral("xdotool"), args);
    if (!tool.waitForFinished(10000)) {
        tool.kill();
        tool.waitForFinished();
        ADD_FAILURE() << "xdotool " << args.join(QLatin1Char(' ')).toStdString() << " did not end";
    }
    return QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
}

// Searches at least once, even with a timeout of 0. Several matches come one per line, and the
// first is taken.
QString VirtualDisplay::waitForWindow(const QString& titleRegex, int timeoutMs) const {
    QDeadlineTimer deadline(timeoutMs);
    do {
        const QString found = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                       QStringLiteral("--name"), titleRegex});
        if (!found.isEmpty())
            return found.section(QLatin1Char('\n'), 0, 0);
        QThread::msleep(100);
    } while (!deadline.hasExpired());
    return {};
}

bool VirtualDisplay::hasWindow(const QString& titleRegex) const {
    return !xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                     titleRegex})
                .isEmpty();
}

// --sync waits until the focus has moved. type() and keys() name no window, so their input goes to
// whichever has the focus.
void VirtualDisplay::focus(const QString& window) const {
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
}

void VirtualDisplay::type(const QString& text) const {
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
}

void VirtualDisplay::keys(const QStringList& keyNames) const {
    xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50")} + keyNames);
}

// Standard output is discarded, while standard error stays piped for standardError(). The check is
// an EXPECT because a fatal assertion cannot be used in a constructor.
WindowProcess::WindowProcess(const QStringList& args, const QProcessEnvironment& environment) {
    process_.setProcessEnvironment(environment);
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.start(kWindowProgram, args);
    EXPECT_TRUE(process_.waitForStarted(10000)) << "tarrowin did not start";
}

// Kills at once, since a polite signal could leave the program waiting at a save question.
WindowProcess::~WindowProcess() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(10000);
    }
}

void WindowProcess::signal(int sig) const {
    // processId() is 0 when nothing runs, and kill() with pid 0 would signal the test's own
    // process group.
    if (process_.processId() > 0)
        ::kill(static_cast<pid_t>(process_.processId()), sig);
}

bool WindowProcess::waitForEnd(int timeoutMs) {
    // The state comes first because waitForFinished() returns false for a process that has already
    // ended.
    return process_.state() == QProcess::NotRunning || process_.waitForFinished(timeoutMs);
}

// On Unix, QProcess reports the signal number as the exit code after a CrashExit. A program that
// catches the signal and exits normally does not count here; exitedWith() covers that.
bool WindowProcess::endedBySignal(int sig) const {
    return process_.state() == QProcess::NotRunning && process_.exitStatus() == QProcess::CrashExit &&
           process_.exitCode() == sig;
}

bool WindowProcess::exitedWith(int code) const {
    return process_.state() == QProcess::NotRunning && process_.exitStatus() == QProcess::NormalExit &&
           process_.exitCode() == code;
}

} // namespace tarrowin::test
