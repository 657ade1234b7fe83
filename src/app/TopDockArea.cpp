/*
 * Stacks docked widgets from top to bottom at full width and shares out spare or lacking height.
 * Docking, a new bottom space, a resize and a docked widget's show or hide all lead to arrange().
 * It starts again from the designed heights each time, so no earlier result carries over.
 */
#include "app/TopDockArea.h"

#include <QEvent>
#include <algorithm>

namespace tarrowin {

namespace {

// Capped at the designed height, so a larger minimum of the control's own cannot make the spare
// height in arrange() negative.
int MinimumOf(QWidget* control, int height, TopDockArea::Room room) {
    return room == TopDockArea::Room::Take ? std::min(height, control->minimumHeight()) : height;
}

} // namespace

TopDockArea::TopDockArea(QWidget* parent) : QWidget(parent) {}

void TopDockArea::dock(QWidget* control, int height, Room room) {
    control->setParent(this);
    control->installEventFilter(this);
    docked_.append({control, height, room});
    arrange();
}

void TopDockArea::setBottomSpace(int height) {
    bottomSpace_ = height;
    arrange();
}

int TopDockArea::minimumContentHeight() const {
    int total = bottomSpace_;
    // isHidden() reflects the control's own state, so the sum also holds before the window is
    // shown.
    for (const Docked& item : docked_)
        if (!item.control->isHidden())
            total += MinimumOf(item.control, item.height, item.room);
    return total;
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
    QList<Docked> visible;
    int designed = 0;
    int takersDesigned = 0;
    for (const Docked& item : docked_) {
        if (item.control->isHidden())
            continue;
        visible.append(item);
        designed += item.height;
        if (item.room == Room::Take)
            takersDesigned += item.height;
    }

    QList<int> heights;
    for (const Docked& item : visible)
        heights.append(item.height);
    int room = height() - bottomSpace_ - designed;
    if (room > 0 && takersDesigned > 0) {
        // Shared in proportion to the designed heights; the last taker gets what rounding left.
        int given = 0;
        qsizetype lastTaker = -1;
        for (qsizetype i = 0; i < visible.size(); ++i) {
            if (visible[i].room != Room::Take)
                continue;
            // Rounds to nearest: room 10 over three takers of 50 gives 575 / 150 = 3 each, and the
            // last gets 1 more.
            const int share = (room * visible[i].height + takersDesigned / 2) / takersDesigned;
            heights[i] += share;
            given += share;
            lastTaker = i;
        }
        heights[lastTaker] += room - given;
    }
    // A shortage is taken in docking order: at room -30 with spares 20 and 15, the first gives 20,
    // the second 10. Once no spare is left, the stack runs into the bottom space.
    for (qsizetype i = 0; i < visible.size() && room < 0; ++i) {
        const int spare =
            visible[i].height - MinimumOf(visible[i].control, visible[i].height, visible[i].room);
        const int taken = std::min(spare, -room);
        heights[i] -= taken;
        room += taken;
    }

    int top = 0;
    for (qsizetype i = 0; i < visible.size(); ++i) {
        visible[i].control->setGeometry(0, top, width(), heights[i]);
        top += heights[i];
    }
}

} // namespace tarrowin
