#include "app/ApplicationRun.h"
#include "app/MainWindow.h"
#include "app/QtText.h"
#include "app/WindowCommandLine.h"
#include "profiles/ProfileLocation.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace {

void PrintLine(std::FILE* stream, const QString& text) {
    std::fputs(qPrintable(text + QLatin1Char('\n')), stream);
    std::fflush(stream);
}

// Qt ends the program with abort() when its platform plugin cannot start, as without a display,
// after some lines of its own. While the application object is made, its messages wait here; a
// fatal one becomes one line and exit status 1.
struct StartupMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};
std::vector<StartupMessage> g_startupMessages;

void HoldStartupMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        g_startupMessages.push_back({type, context.category, text});
        return;
    }
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    QString reason;
    if (display.isEmpty() && wayland.isEmpty())
        reason = QStringLiteral("no display (DISPLAY is not set)");
    else if (!display.isEmpty())
        reason = QStringLiteral("cannot connect to display %1").arg(QString::fromLocal8Bit(display));
    else
        reason = QStringLiteral("cannot connect to display %1").arg(QString::fromLocal8Bit(wayland));
    PrintLine(stderr, QStringLiteral("tarrowin: cannot open the window: %1").arg(reason));
    std::_Exit(1);
}

// Builds the application object; Qt's own options leave argv.
void MakeApplication(std::optional<QApplication>& app, int& argc, char** argv) {
    const QtMessageHandler previous = qInstallMessageHandler(HoldStartupMessage);
    app.emplace(argc, argv);
    qInstallMessageHandler(previous);
    for (const StartupMessage& held : std::exchange(g_startupMessages, {})) {
        const QMessageLogContext context(nullptr, 0, nullptr, held.category.constData());
        qt_message_output(held.type, context, held.text);
    }
}

} // namespace

int main(int argc, char** argv) {
    tarrowin::SetProfileFolderKind(TARROWIN_PROFILE_FOLDER_XDG ? tarrowin::ProfileFolderKind::Xdg
                                                               : tarrowin::ProfileFolderKind::App);
    using tarrowin::WindowCommandLine;
    QStringList given;
    for (int i = 1; i < argc; ++i)
        given.append(tarrowin::ArgumentText(argv[i]));
    // --help and --version need no display.
    switch (tarrowin::ParseWindowArguments(given).action) {
    case WindowCommandLine::Action::Help: {
        const QCoreApplication core(argc, argv);
        PrintLine(stdout, tarrowin::WindowHelpText(tarrowin::QtText(tarrowin::DefaultProfilePath())));
        return 0;
    }
    case WindowCommandLine::Action::Version:
        PrintLine(stdout, tarrowin::WindowVersionText());
        return 0;
    default:
        break;
    }

    std::optional<QApplication> app;
    MakeApplication(app, argc, argv);
    // What is left of argv once Qt's own options went.
    given.clear();
    for (int i = 1; i < argc; ++i)
        given.append(tarrowin::ArgumentText(argv[i]));
    const WindowCommandLine command = tarrowin::ParseWindowArguments(given);
    if (command.action == WindowCommandLine::Action::Error) {
        PrintLine(stderr, QStringLiteral("tarrowin: %1").arg(command.error));
        return 64;
    }

    QApplication::setDesktopFileName(QStringLiteral("tarrowin"));
    // The built-in copy is read only when no icon theme has the icon (an uninstalled build): reading
    // it loads the image plugins' descriptions and decodes it, a few milliseconds of the start.
    const QString iconName = QStringLiteral("tarrowin");
    QApplication::setWindowIcon(QIcon::hasThemeIcon(iconName) ? QIcon::fromTheme(iconName)
                                                              : QIcon(QStringLiteral(":/tarrowin.png")));
    // The UDP knock sends the time in the user's own format.
    std::setlocale(LC_ALL, "");

    tarrowin::TForm1Setup setup;
    if (!command.file.isEmpty()) {
        // The file named, and the folder it lies in for a new name given at the close-time offer.
        const QFileInfo file(command.file);
        setup.profilePath = file.absoluteFilePath();
        setup.appDirectory = file.absolutePath() + QLatin1Char('/');
    }
    tarrowin::TForm1 form(setup);
    return tarrowin::RunApplication(form);
}
