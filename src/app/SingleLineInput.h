#pragma once

class QLineEdit;

namespace tarrowin {

// Keeps a single-line field to one line: whatever way text arrives (typing, paste, drag and drop,
// setText), only the text before its first CR, LF or U+0000 stays. An entry line holding one of
// them would no longer unlock its file.
void KeepSingleLine(QLineEdit& field);

} // namespace tarrowin
