#include "KnockTestHelpers.h"

#include <QDir>

namespace tarrowin::test {

int OpenDescriptorCount() {
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

} // namespace tarrowin::test
