#include "app/PasswordMask.h"

#include <QApplication>
#include <QLineEdit>
#include <QProxyStyle>

namespace tarrowin {

namespace {

// Pixels between two mask characters.
constexpr qreal kMaskSpacing = 2;

// The application's style, but masking with "*" where the style's own mask character varies
// (often a bullet). A style rather than a style sheet, which would drop the edit's inherited font.
class AsteriskMaskStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_LineEdit_PasswordCharacter)
            return u'*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QStyle* MaskStyle() {
    // One for the application, gone with it.
    static QStyle* const style = [] {
        auto* created = new AsteriskMaskStyle;
        created->setParent(qApp);
        return created;
    }();
    return style;
}

} // namespace

void SetPasswordMask(QLineEdit& edit, bool masked) {
    if (edit.style() != MaskStyle())
        edit.setStyle(MaskStyle());
    // At small sizes the asterisks run together into a grey band: masked, they stand apart.
    QFont font = edit.font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, masked ? kMaskSpacing : 0);
    edit.setFont(font);
    edit.setEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
}

} // namespace tarrowin
