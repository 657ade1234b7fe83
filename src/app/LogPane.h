#pragma once

#include <QPlainTextEdit>
#include <QString>

namespace tarrowin {

// The log pane: lines that are only ever appended and that the user can select, copy and scroll
// (mouse or keyboard) but not change. It follows its newest line: every appended entry is
// scrolled into view unless the user has scrolled up to read, and showing the pane shows its
// newest lines.
class LogPane : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit LogPane(QWidget* parent = nullptr);

    // Appends one entry; a line break inside it (CR LF or a lone CR) starts a new line.
    void appendEntry(const QString& entry);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void noteWhereTheUserIs();
    void scrollToNewest();

    bool following_ = true;
    bool scrolling_ = false;
    int lastMaximum_ = 0;
};

} // namespace tarrowin
