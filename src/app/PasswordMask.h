#pragma once

class QLineEdit;

namespace tarrowin {

// Masks or unmasks a line edit; a masked edit shows "*" for every character of its text.
void SetPasswordMask(QLineEdit& edit, bool masked);

} // namespace tarrowin
