#include "app/ProfileListItem.h"

#include "profiles/ProfileList.h"

namespace tarrowin {

QVariant ProfileListItem::data(int column, int role) const {
    if ((role == Qt::DisplayRole || role == Qt::EditRole) && (column == 0 || column == 1))
        return (column == 0 ? ProfileEntryName(line_) : ProfileEntryHost(line_)).toString();
    return QTreeWidgetItem::data(column, role);
}

} // namespace tarrowin
