#include "app/QtUserDialogs.h"

#include "app/PasswordMask.h"
#include "app/QtText.h"
#include "app/SingleLineInput.h"
#include "common/SecureWipe.h"
#include "profiles/ProfileList.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <sys/prctl.h>

namespace tarrowin {

namespace {

// Title bar room beside the title, in lines of the platform's font: the window icon and the
// minimise, maximise and close buttons.
constexpr int kTitleBarButtonRoom = 10;

QMessageBox::StandardButton ToStandardButton(DialogButton button) {
    switch (button) {
    case DialogButton::Ok:
        return QMessageBox::Ok;
    case DialogButton::Cancel:
        return QMessageBox::Cancel;
    case DialogButton::Retry:
        return QMessageBox::Retry;
    case DialogButton::Yes:
        return QMessageBox::Yes;
    case DialogButton::No:
        return QMessageBox::No;
    case DialogButton::None:
        break;
    }
    return QMessageBox::NoButton;
}

DialogButton FromStandardButton(QMessageBox::StandardButton button) {
    switch (button) {
    case QMessageBox::Ok:
        return DialogButton::Ok;
    case QMessageBox::Cancel:
        return DialogButton::Cancel;
    case QMessageBox::Retry:
        return DialogButton::Retry;
    case QMessageBox::Yes:
        return DialogButton::Yes;
    case QMessageBox::No:
        return DialogButton::No;
    default:
        return DialogButton::None;
    }
}

// Notes whether the user closed a box without answering it: with the window frame's close
// button, or with Esc in a box that offers a choice. Qt would take either for the box's escape
// button (Cancel, if there is one), and a Cancel can mean something as final as ending the
// program. In a box with a single button, Esc still presses that button.
class NoAnswerWatch : public QObject {
public:
    explicit NoAnswerWatch(QMessageBox& box) : box_(box) { box.installEventFilter(this); }
    bool closedWithoutAnswer = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close && event->spontaneous())
            closedWithoutAnswer = true;
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel) && box_.buttons().size() > 1) {
            closedWithoutAnswer = true;
            box_.reject();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QMessageBox& box_;
};

// The least width at which a window manager shows a dialog's whole title: the title in a bold
// face of the platform's font, plus room for the title bar's icon and buttons.
int WidthForTitle(const QString& title) {
    QFont font = QApplication::font();
    font.setBold(true);
    const QFontMetrics metrics(font);
    return metrics.horizontalAdvance(title) + kTitleBarButtonRoom * metrics.height();
}

// A message box sizes itself to its text and buttons; a spacer across its grid keeps it at least
// as wide as its title needs.
void KeepWideEnoughForTitle(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid == nullptr)
        return;
    const QMargins margins = grid->contentsMargins();
    const int width = WidthForTitle(box.windowTitle()) - margins.left() - margins.right();
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0,
                  1, grid->columnCount());
}

// Shows a box and gives back the button pressed, DialogButton::None when closed otherwise.
DialogButton RunBox(QMessageBox& box, const std::vector<DialogButton>& buttons, DialogButton defaultButton) {
    for (DialogButton button : buttons)
        box.addButton(ToStandardButton(button));
    if (defaultButton != DialogButton::None)
        box.setDefaultButton(ToStandardButton(defaultButton));
    KeepWideEnoughForTitle(box);
    NoAnswerWatch watch(box);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    if (watch.closedWithoutAnswer || clicked == nullptr)
        return DialogButton::None;
    return FromStandardButton(box.standardButton(clicked));
}

void PrepareBox(QMessageBox& box, const QString& title, const QString& text, QMessageBox::Icon icon) {
    box.setWindowTitle(title);
    box.setTextFormat(Qt::PlainText);
    box.setText(FoldLineBreaks(text));
    box.setIcon(icon);
}

// Shows the prompt starting with initial; on OK sets typed to the field's text as it stands.
bool RunPrompt(const QString& caption, const QString& prompt, const QString& initial, bool masked,
               QString& typed) {
    QInputDialog dialog;
    dialog.setWindowTitle(caption);
    dialog.setLabelText(prompt);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setOkButtonText(QStringLiteral("OK"));
    dialog.setCancelButtonText(QStringLiteral("Cancel"));
    QLineEdit* field = dialog.findChild<QLineEdit*>();
    Q_ASSERT(field != nullptr);
    // Masked before the dialog is ever drawn, so the value never shows in clear.
    SetPasswordMask(*field, masked);
    field->setMaxLength(kPromptMaxLength);
    KeepSingleLine(*field);
    dialog.setTextValue(initial);
    field->selectAll();
    const QSize natural = dialog.sizeHint();
    dialog.resize(std::max(natural.width(), WidthForTitle(caption)), natural.height());
    if (dialog.exec() != QDialog::Accepted)
        return false;
    typed = dialog.textValue();
    return true;
}

// Overwrites the characters of a string that is their only holder, then drops it. Once the dialog
// is gone, the text it gave back has no other holder, unless the field was given a string that
// someone else still holds; that one is theirs, as is a literal's text.
void WipeOwnCopy(QString& text) {
    if (text.isDetached() && !text.isEmpty())
        SecureFill(text.data(), static_cast<std::size_t>(2 * text.size()), 0);
    text = QString();
}

} // namespace

QtUserDialogs::QtUserDialogs(QString applicationTitle) : applicationTitle_(std::move(applicationTitle)) {}

bool QtUserDialogs::inputQuery(std::u16string_view caption, std::u16string_view prompt,
                               std::u16string& value) {
    QString typed;
    if (!RunPrompt(QtText(caption), QtText(prompt), QtText(value), false, typed))
        return false;
    value = SingleLinePart(CoreView(typed));
    return true;
}

bool QtUserDialogs::maskedPrompt(std::u16string_view caption, std::u16string_view prompt, SecretText& value) {
    // No core file and no ptrace by other users from here on: the memory is about to hold a
    // password, and keeps traces of it after it is released.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // The field needs a string; it lives as long as the dialog, and is wiped with what was typed.
    QString initial = QtText(value.view());
    QString typed;
    const bool confirmed = RunPrompt(QtText(caption), QtText(prompt), initial, true, typed);
    if (confirmed)
        value = SecretText(SingleLinePart(CoreView(typed)));
    WipeOwnCopy(typed);
    WipeOwnCopy(initial);
    return confirmed;
}

DialogButton QtUserDialogs::messageDlg(std::u16string_view coreText, DialogType type,
                                       const std::vector<DialogButton>& buttons, DialogButton defaultButton) {
    const QString text = QtText(coreText);
    QMessageBox box;
    switch (type) {
    case DialogType::Warning:
        PrepareBox(box, QStringLiteral("Warning"), text, QMessageBox::Warning);
        break;
    case DialogType::Error:
        PrepareBox(box, QStringLiteral("Error"), text, QMessageBox::Critical);
        break;
    case DialogType::Confirmation:
        PrepareBox(box, QStringLiteral("Confirm"), text, QMessageBox::Question);
        break;
    }
    return RunBox(box, buttons, defaultButton);
}

void QtUserDialogs::showMessage(std::u16string_view text) {
    QMessageBox box;
    PrepareBox(box, applicationTitle_, QtText(text), QMessageBox::NoIcon);
    RunBox(box, {DialogButton::Ok}, DialogButton::Ok);
}

void QtUserDialogs::showError(std::u16string_view text) {
    QMessageBox box;
    PrepareBox(box, applicationTitle_, QtText(text), QMessageBox::Critical);
    RunBox(box, {DialogButton::Ok}, DialogButton::Ok);
}

} // namespace tarrowin
