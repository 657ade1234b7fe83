#include "app/ApplicationRun.h"

#include "app/MainWindow.h"

#include <QApplication>
#include <QMetaObject>

namespace tarrowin {

int RunApplication(TForm1& form) {
    form.FormCreate();
    form.show();
    if (form.ExitRequested())
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    return QApplication::exec();
}

} // namespace tarrowin
