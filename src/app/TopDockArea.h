#pragma once

#include <QList>
#include <QWidget>

namespace tarrowin {

// A client area whose controls are docked to the top: each takes the full width and keeps its
// own height, and the visible ones stack in the order they were docked. Space left below stays
// empty, and a window smaller than the stack cuts off its lower controls.
class TopDockArea : public QWidget {
    Q_OBJECT

public:
    explicit TopDockArea(QWidget* parent = nullptr);

    // Makes control a child of this area, docked below the controls docked before it.
    void dock(QWidget* control, int height);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void arrange();

    struct Docked {
        QWidget* control;
        int height;
    };
    QList<Docked> docked_;
};

} // namespace tarrowin
