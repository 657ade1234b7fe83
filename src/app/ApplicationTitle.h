#pragma once

#include <QString>

namespace tarrowin {

// The title of the message and error boxes: the executable's file name up to its first full
// stop, its first character unchanged and every later one in lower case.
QString ApplicationTitle(const QString& executablePath);

} // namespace tarrowin
