#include "app/PasswordMask.h"

#include <QLineEdit>

namespace tarrowin {

void SetPasswordMask(QLineEdit& edit, bool masked) {
    // The style's own mask character varies (often a bullet); this client always shows "*".
    edit.setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    edit.setEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
}

} // namespace tarrowin
