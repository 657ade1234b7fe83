/*
 * Supplies Qt's conversion of international host names to the resolver through SetIdnaToAscii.
 */
#include "common/QtIdna.h"

#include "knock/HostResolver.h"

#include <QString>
#include <QUrl>

namespace tarrowin {

namespace {

std::string QtToAce(std::u16string_view name) {
    // toAce returns an empty array for a name it cannot convert, and that empty text is passed on.
    const QByteArray ace = QUrl::toAce(QString::fromUtf16(name.data(), static_cast<qsizetype>(name.size())));
    return ace.toStdString();
}

} // namespace

void InstallQtIdna() {
    SetIdnaToAscii(&QtToAce);
}

} // namespace tarrowin
