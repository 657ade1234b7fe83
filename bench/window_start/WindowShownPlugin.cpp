// A Qt generic plugin that ends the program as soon as its first window has been shown and painted,
// so that a benchmark can time a program's start up to its shown window from outside. Loaded into
// any Qt program by QT_QPA_GENERIC_PLUGINS=windowshown with QT_PLUGIN_PATH naming its folder.
#include <QCoreApplication>
#include <QEvent>
#include <QGenericPlugin>
#include <QMetaObject>
#include <QWindow>

#include <unistd.h>

namespace {

class WindowShownWatcher : public QObject {
public:
    WindowShownWatcher() { QCoreApplication::instance()->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && !seen_ && watched->isWindowType() &&
            static_cast<QWindow*>(watched)->isExposed()) {
            seen_ = true;
            // Queued: it runs once the expose event has been handled, which paints the window.
            QMetaObject::invokeMethod(
                this,
                [] {
                    const char line[] = "shown\n";
                    (void)!::write(STDOUT_FILENO, line, sizeof line - 1);
                    ::_exit(0); // the time to tear the program down is not part of its start
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    bool seen_ = false;
};

} // namespace

class WindowShownPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "windowshown.json")

public:
    QObject* create(const QString&, const QString&) override { return new WindowShownWatcher; }
};

#include "WindowShownPlugin.moc"
