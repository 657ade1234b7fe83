#pragma once

#include <QList>
#include <QWidget>

namespace tarrowin {

// A client area whose controls are docked to the top: each takes the full width, and the visible
// ones stack in the order they were docked, at their designed heights when the area has exactly
// the room for them and its bottom space. Controls docked with Room::Take share any further height in
// proportion to their designed heights; in a lower area they give up height in dock order, each down to its
// minimum height (QWidget::minimumHeight). The other controls always keep their heights.
class TopDockArea : public QWidget {
    Q_OBJECT

public:
    enum class Room { Keep, Take };

    explicit TopDockArea(QWidget* parent = nullptr);

    // Makes control a child of this area, docked below the controls docked before it.
    void dock(QWidget* control, int height, Room room = Room::Keep);
    // Room the design leaves empty below the last control.
    void setBottomSpace(int height);
    // The lowest height at which every visible control still has its full minimum.
    int minimumContentHeight() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void arrange();

    struct Docked {
        QWidget* control;
        int height;
        Room room;
    };
    QList<Docked> docked_;
    int bottomSpace_ = 0;
};

} // namespace tarrowin
