#pragma once

// Scripted answers for the UserDialogs interface.
//
// Queue the answers in the order the code under test will ask, run it, then compare what was
// asked with what you expected:
//
//     ScriptedDialogs dialogs;
//     dialogs.confirmMasked("wrong").pressButton(DialogButton::Retry).confirmMasked("right");
//     StartupUnlock(session, dialogs, path);
//     EXPECT_EQ(dialogs.calls(), (QList<DialogCall>{
//         MaskedCall("Enter Password", "Password:", ""),
//         MessageCall(text, DialogType::Warning, {DialogButton::Ok, ...}, DialogButton::Retry),
//         MaskedCall("Enter Password", "Password:", "wrong")}));
//
// Every call is recorded with what the dialog would show (caption, prompt, initial value, text,
// type, buttons, default button). A call of another kind than the next queued answer, or a call
// after the queue ran dry, fails the current test and is answered with Cancel (prompts) or
// DialogButton::None (message dialogs), so a flow under test always comes to an end. Answers left
// over when the object dies, or at verifyAllAnswered(), fail the test too. Use from one thread.

#include "common/UserDialogs.h"

#include <QList>
#include <QString>
#include <ostream>

namespace tarrowin::test {

enum class DialogKind { InputQuery, MaskedPrompt, MessageDlg, ShowMessage };

// One question as the user would have seen it. Fields a kind does not use stay at their defaults.
struct DialogCall {
    DialogKind kind = DialogKind::ShowMessage;
    QString caption;                       // prompts
    QString prompt;                        // prompts
    QString initialValue;                  // prompts: the value the field starts with
    QString text;                          // message dialogs and the plain message box
    DialogType type = DialogType::Warning; // message dialogs
    QList<DialogButton> buttons;           // message dialogs
    DialogButton defaultButton = DialogButton::None;

    bool operator==(const DialogCall&) const = default;
};

DialogCall InputCall(const QString& caption, const QString& prompt, const QString& initialValue);
DialogCall MaskedCall(const QString& caption, const QString& prompt, const QString& initialValue);
DialogCall MessageCall(const QString& text, DialogType type, const QList<DialogButton>& buttons,
                       DialogButton defaultButton);
DialogCall ShowMessageCall(const QString& text);

// For readable gtest failure messages.
void PrintTo(const DialogCall& call, std::ostream* os);

class ScriptedDialogs : public UserDialogs {
public:
    ScriptedDialogs() = default;
    ScriptedDialogs(const ScriptedDialogs&) = delete;
    ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;
    ~ScriptedDialogs() override;

    // The next inputQuery is confirmed with value, or cancelled.
    ScriptedDialogs& confirmInput(const QString& value);
    ScriptedDialogs& cancelInput();
    // The next maskedPrompt is confirmed with value, or cancelled.
    ScriptedDialogs& confirmMasked(const QString& value);
    ScriptedDialogs& cancelMasked();
    // The next messageDlg gives back button (DialogButton::None: closed some other way).
    ScriptedDialogs& pressButton(DialogButton button);
    // The next showMessage is closed.
    ScriptedDialogs& closeMessage();

    const QList<DialogCall>& calls() const { return calls_; }
    qsizetype pendingAnswers() const { return answers_.size(); }
    // Fails the test if answers are left, then drops them.
    void verifyAllAnswered();

    bool inputQuery(const QString& caption, const QString& prompt, QString& value) override;
    bool maskedPrompt(const QString& caption, const QString& prompt, SecretText& value) override;
    DialogButton messageDlg(const QString& text, DialogType type, const QList<DialogButton>& buttons,
                            DialogButton defaultButton) override;
    void showMessage(const QString& text) override;

private:
    struct Answer {
        DialogKind kind;
        bool confirm = false;
        QString value;
        DialogButton button = DialogButton::None;
    };

    ScriptedDialogs& queue(Answer answer);
    // Records the call and takes the next answer if it is of the call's kind.
    bool take(const DialogCall& call, Answer& answer);
    bool prompt(const DialogCall& call, QString& value);

    QList<Answer> answers_;
    QList<DialogCall> calls_;
};

} // namespace tarrowin::test
