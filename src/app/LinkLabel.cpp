#include "app/LinkLabel.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

namespace tarrowin {

LinkLabel::LinkLabel(QWidget* parent) : QLabel(parent) {
    setCursor(Qt::PointingHandCursor);
    setTextFormat(Qt::RichText);
    // The whole label is the link: clicks go to this widget, not to the text's anchor.
    setTextInteractionFlags(Qt::NoTextInteraction);
    // After the flags, which would take the focus away again: the link is a tab stop.
    setFocusPolicy(Qt::StrongFocus);
}

void LinkLabel::setAddress(const QString& address) {
    setText(QStringLiteral("<a href=\"%1\">%2</a>")
                .arg(address.toHtmlEscaped(), AddressWithoutScheme(address).toHtmlEscaped()));
}

void LinkLabel::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    if (!hasFocus())
        return;
    // A label draws no focus of its own; the link shows it as buttons do.
    QStylePainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = contentsRect();
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
    QLabel::mouseReleaseEvent(event);
}

void LinkLabel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        Q_EMIT clicked();
        return;
    }
    QLabel::keyPressEvent(event);
}

QString AddressWithoutScheme(const QString& address) {
    const qsizetype schemeEnd = address.indexOf(QLatin1String("://"));
    return schemeEnd < 0 ? address : address.mid(schemeEnd + 3);
}

} // namespace tarrowin
