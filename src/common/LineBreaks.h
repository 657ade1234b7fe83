#pragma once

#include <QString>

namespace tarrowin {

// The text with every line break as a lone LF: CR LF and a CR on its own each become one LF.
// Texts of the system break lines with CR LF; Qt's widgets and the console break on LF.
QString FoldLineBreaks(QString text);

} // namespace tarrowin
