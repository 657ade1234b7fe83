#include "app/TopDockArea.h"

#include <QEvent>

namespace tarrowin {

TopDockArea::TopDockArea(QWidget* parent) : QWidget(parent) {}

void TopDockArea::dock(QWidget* control, int height) {
    control->setParent(this);
    control->installEventFilter(this);
    docked_.append({control, height});
    arrange();
}

void TopDockArea::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
}

bool TopDockArea::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)
        arrange();
    return QWidget::eventFilter(watched, event);
}

void TopDockArea::arrange() {
    int top = 0;
    for (const Docked& item : docked_) {
        if (item.control->isHidden())
            continue;
        item.control->setGeometry(0, top, width(), item.height);
        top += item.height;
    }
}

} // namespace tarrowin
