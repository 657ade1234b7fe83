#include "app/ApplicationRun.h"

#include "app/EndSignals.h"
#include "app/MainWindow.h"

#include <QApplication>
#include <QMetaObject>

namespace tarrowin {

void ConnectEndRequests(TForm1& form, EndSignals& endSignals) {
    QObject::connect(&endSignals, &EndSignals::endRequested, &form, &TForm1::requestClose);
    QObject::connect(&form, &TForm1::stayedOpen, &endSignals, &EndSignals::rearm);
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, &form, &TForm1::commitSessionData,
                     Qt::DirectConnection);
}

int RunApplication(TForm1& form) {
    // From before the start-up unlock's prompt: a signal there ends the program, one later closes
    // the window through its close-time questions.
    EndSignals endSignals;
    ConnectEndRequests(form, endSignals);

    form.FormCreate();
    form.show();
    if (form.ExitRequested())
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    return QApplication::exec();
}

} // namespace tarrowin
