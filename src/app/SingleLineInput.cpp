#include "app/SingleLineInput.h"

#include "app/QtText.h"
#include "profiles/ProfileList.h"

#include <QLineEdit>

namespace tarrowin {

void KeepSingleLine(QLineEdit& field) {
    QLineEdit* edit = &field;
    // textChanged comes for every change, setText included; the trimmed text comes back through it
    // once more, then holds no break.
    QObject::connect(edit, &QLineEdit::textChanged, edit, [edit](const QString& text) {
        if (!HoldsLineBreak(CoreView(text)))
            return;
        const int cursor = edit->cursorPosition();
        const QString kept = QtText(SingleLinePart(CoreView(text)));
        edit->setText(kept);
        edit->setCursorPosition(std::min<int>(cursor, kept.size()));
    });
}

} // namespace tarrowin
