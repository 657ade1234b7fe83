#include "app/ProfileListItem.h"

#include "profiles/ProfileList.h"

namespace tarrowin {

QVariant ProfileListItem::data(int column, int role) const {
    if ((role == Qt::DisplayRole || role == Qt::EditRole) && (column == 0 || column == 1)) {
        const TProfileEntry entry = ParseProfileEntry(line_);
        return column == 0 ? entry.Name : entry.Host;
    }
    return QTreeWidgetItem::data(column, role);
}

} // namespace tarrowin
