#pragma once

namespace tarrowin {

// Gives the knock core Qt's IDNA conversion (QUrl::toAce) for host names with non-ASCII
// characters. The programs on Qt call it once at start.
void InstallQtIdna();

} // namespace tarrowin
