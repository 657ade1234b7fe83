#include "app/ApplicationRun.h"
#include "app/MainWindow.h"

#include <QApplication>
#include <QIcon>
#include <clocale>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setDesktopFileName(QStringLiteral("tarrowin"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("tarrowin"), QIcon(QStringLiteral(":/tarrowin.png"))));
    // The UDP knock sends the time in the user's own format.
    std::setlocale(LC_ALL, "");

    tarrowin::TForm1 form;
    return tarrowin::RunApplication(form);
}
