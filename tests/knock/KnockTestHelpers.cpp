#include "KnockTestHelpers.h"

#include "common/QtIdna.h"

#include <QDir>

namespace tarrowin::test {

namespace {

// Non-ASCII names are looked up by their IDNA form, as in the programs.
const bool kIdnaInstalled = (InstallQtIdna(), true);

} // namespace

int OpenDescriptorCount() {
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

} // namespace tarrowin::test
