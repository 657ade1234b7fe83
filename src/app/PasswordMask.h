#pragma once

class QLineEdit;

namespace tarrowin {

// Masks or unmasks a line edit; a masked edit shows "*" for every character of its text, with a
// little room between them. The edit keeps its family and size either way.
void SetPasswordMask(QLineEdit& edit, bool masked);

} // namespace tarrowin
