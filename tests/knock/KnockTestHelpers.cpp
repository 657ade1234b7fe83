/*
 * Counts this process's open descriptors by listing its /proc/self/fd folder.
 */
#include "KnockTestHelpers.h"

#include "support/TestFiles.h"

namespace tarrowin::test {

int OpenDescriptorCount() {
    return static_cast<int>(FolderEntries(u"/proc/self/fd").size());
}

} // namespace tarrowin::test
