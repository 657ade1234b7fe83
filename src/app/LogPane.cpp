#include "app/LogPane.h"

#include "app/QtText.h"

#include <QScopedValueRollback>
#include <QScrollBar>

namespace tarrowin {

LogPane::LogPane(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setFocusPolicy(Qt::StrongFocus);
    QScrollBar* bar = verticalScrollBar();
    lastMaximum_ = bar->maximum();
    // Some of the base class's own scrolling (the page keys) moves the bar without a signal, so
    // where the user left the view is also read before each change that may move it.
    connect(bar, &QScrollBar::valueChanged, this, [this] { noteWhereTheUserIs(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        noteWhereTheUserIs();
        lastMaximum_ = maximum;
        if (following_)
            scrollToNewest();
    });
}

void LogPane::appendEntry(const QString& entry) {
    noteWhereTheUserIs();
    appendPlainText(FoldLineBreaks(entry));
    if (following_)
        scrollToNewest();
}

void LogPane::showEvent(QShowEvent* event) {
    {
        // The base class may scroll to the text cursor on its first show: that is not the user.
        const QScopedValueRollback guard(scrolling_, true);
        QPlainTextEdit::showEvent(event);
    }
    if (following_)
        scrollToNewest();
}

void LogPane::noteWhereTheUserIs() {
    // Only the user moves a visible pane away from its newest line; a hidden one stays as it was.
    if (!scrolling_ && isVisible())
        following_ = verticalScrollBar()->value() >= lastMaximum_;
}

void LogPane::scrollToNewest() {
    const QScopedValueRollback guard(scrolling_, true);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

} // namespace tarrowin
