#include "app/QtUserDialogs.h"

#include "app/PasswordMask.h"
#include "app/SingleLineInput.h"
#include "profiles/ProfileList.h"

#include <QEvent>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace tarrowin {

namespace {

// Message texts use CR LF line breaks; Qt's labels break on LF alone.
QString DisplayText(QString text) {
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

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

// Notes whether the user closed a box with its window frame's close button, which answers no
// button at all (Esc still answers the box's escape button).
class FrameCloseWatch : public QObject {
public:
    bool closedByFrame = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close && event->spontaneous())
            closedByFrame = true;
        return QObject::eventFilter(watched, event);
    }
};

// Shows a box and gives back the button pressed, DialogButton::None when closed otherwise.
DialogButton RunBox(QMessageBox& box, const QList<DialogButton>& buttons, DialogButton defaultButton) {
    for (DialogButton button : buttons)
        box.addButton(ToStandardButton(button));
    if (defaultButton != DialogButton::None)
        box.setDefaultButton(ToStandardButton(defaultButton));
    FrameCloseWatch watch;
    box.installEventFilter(&watch);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    if (watch.closedByFrame || clicked == nullptr)
        return DialogButton::None;
    return FromStandardButton(box.standardButton(clicked));
}

void PrepareBox(QMessageBox& box, const QString& title, const QString& text, QMessageBox::Icon icon) {
    box.setWindowTitle(title);
    box.setTextFormat(Qt::PlainText);
    box.setText(DisplayText(text));
    box.setIcon(icon);
}

bool RunPrompt(const QString& caption, const QString& prompt, QString& value, bool masked) {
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
    dialog.setTextValue(value);
    field->selectAll();
    if (dialog.exec() != QDialog::Accepted)
        return false;
    value = SingleLinePart(dialog.textValue());
    return true;
}

} // namespace

QtUserDialogs::QtUserDialogs(QString applicationTitle) : applicationTitle_(std::move(applicationTitle)) {}

bool QtUserDialogs::inputQuery(const QString& caption, const QString& prompt, QString& value) {
    return RunPrompt(caption, prompt, value, false);
}

bool QtUserDialogs::maskedPrompt(const QString& caption, const QString& prompt, QString& value) {
    return RunPrompt(caption, prompt, value, true);
}

DialogButton QtUserDialogs::messageDlg(const QString& text, DialogType type,
                                       const QList<DialogButton>& buttons, DialogButton defaultButton) {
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

void QtUserDialogs::showMessage(const QString& text) {
    QMessageBox box;
    PrepareBox(box, applicationTitle_, text, QMessageBox::NoIcon);
    RunBox(box, {DialogButton::Ok}, DialogButton::Ok);
}

void QtUserDialogs::showError(const QString& text) {
    QMessageBox box;
    PrepareBox(box, applicationTitle_, text, QMessageBox::Critical);
    RunBox(box, {DialogButton::Ok}, DialogButton::Ok);
}

} // namespace tarrowin
