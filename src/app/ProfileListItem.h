#pragma once

#include <QString>
#include <QTreeWidgetItem>

namespace tarrowin {

// One row of the profile list: the entry line itself, shared with the list it came from, with its
// name and host cut out only when the view asks for them. A list of ten thousand rows is then ten
// thousand small objects, not tens of thousands of strings and values made up front.
class ProfileListItem : public QTreeWidgetItem {
public:
    explicit ProfileListItem(const QString& line) : line_(line) {}

    // Column 0 shows the name, column 1 the host; every other role and column is the item's own.
    QVariant data(int column, int role) const override;

private:
    QString line_;
};

} // namespace tarrowin
