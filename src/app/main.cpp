#include "app/MainWindow.h"

#include <QApplication>
#include <QIcon>
#include <QMetaObject>
#include <clocale>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setDesktopFileName(QStringLiteral("tarrowin"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("tarrowin")));
    // The UDP knock sends the time in the user's own format.
    std::setlocale(LC_ALL, "");

    tarrowin::TForm1 form;
    form.FormCreate();
    form.show();
    if (form.ExitRequested()) {
        // The request to end waits in the queue; the window has been shown by then.
        QMetaObject::invokeMethod(
            &app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    }
    return app.exec();
}
