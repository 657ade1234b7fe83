#pragma once

#include <QLabel>
#include <QString>

namespace tarrowin {

// A label that shows a web address as a link and reports a click anywhere on it (or Space or
// Enter while it has the focus). It is a tab stop and draws a focus mark while it has the focus.
class LinkLabel : public QLabel {
    Q_OBJECT

public:
    explicit LinkLabel(QWidget* parent = nullptr);

    // Shows address without its scheme ("https://host/" shows as "host/").
    void setAddress(const QString& address);

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// The address as shown: everything after "scheme://", or all of it when it has no scheme.
QString AddressWithoutScheme(const QString& address);

} // namespace tarrowin
