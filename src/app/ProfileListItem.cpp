/*
 * Cuts a row's name or host out of its entry line on each request, so display and edit text always
 * agree.
 */
#include "app/ProfileListItem.h"

#include "app/QtText.h"
#include "profiles/ProfileList.h"

namespace tarrowin {

QVariant ProfileListItem::data(int column, int role) const {
    if ((role == Qt::DisplayRole || role == Qt::EditRole) && (column == 0 || column == 1))
        return QtText(column == 0 ? ProfileEntryName(CoreView(line_)) : ProfileEntryHost(CoreView(line_)));
    return QTreeWidgetItem::data(column, role);
}

} // namespace tarrowin
