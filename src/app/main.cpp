#include "app/ApplicationRun.h"
#include "app/MainWindow.h"

#include <QApplication>
#include <QIcon>
#include <clocale>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setDesktopFileName(QStringLiteral("tarrowin"));
    // The built-in copy is read only when no icon theme has the icon (an uninstalled build): reading
    // it loads the image plugins' descriptions and decodes it, a few milliseconds of the start.
    const QString iconName = QStringLiteral("tarrowin");
    QApplication::setWindowIcon(QIcon::hasThemeIcon(iconName) ? QIcon::fromTheme(iconName)
                                                              : QIcon(QStringLiteral(":/tarrowin.png")));
    // The UDP knock sends the time in the user's own format.
    std::setlocale(LC_ALL, "");

    tarrowin::TForm1 form;
    return tarrowin::RunApplication(form);
}
