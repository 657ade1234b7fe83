#pragma once

// Scripted answers for the UserDialogs interface.
//
// Queue the answers in the order the code under test will ask, run it, then compare what was
// asked with what you expected:
//
//     ScriptedDialogs dialogs;
//     dialogs.confirmMasked("wrong").pressButton(DialogButton::Retry).confirmMasked("right");
//     StartupUnlock(session, dialogs, path);
//     EXPECT_EQ(dialogs.calls(), (std::vector<DialogCall>{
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
#include "support/TestText.h"

#include <deque>
#include <ostream>
#include <string>
#include <vector>

namespace tarrowin::test {

enum class DialogKind { InputQuery, MaskedPrompt, MessageDlg, ShowMessage };

// One question as the user would have seen it. Fields a kind does not use stay at their defaults.
struct DialogCall {
    DialogKind kind = DialogKind::ShowMessage;
    std::u16string caption;                // prompts
    std::u16string prompt;                 // prompts
    std::u16string initialValue;           // prompts: the value the field starts with
    std::u16string text;                   // message dialogs and the plain message box
    DialogType type = DialogType::Warning; // message dialogs
    std::vector<DialogButton> buttons;     // message dialogs
    DialogButton defaultButton = DialogButton::None;

    bool operator==(const DialogCall&) const = default;
};

DialogCall InputCall(const AnyText& caption, const AnyText& prompt, const AnyText& initialValue);
DialogCall MaskedCall(const AnyText& caption, const AnyText& prompt, const AnyText& initialValue);
DialogCall MessageCall(const AnyText& text, DialogType type, const std::vector<DialogButton>& buttons,
                       DialogButton defaultButton);
DialogCall ShowMessageCall(const AnyText& text);

// For readable gtest failure messages.
void PrintTo(const DialogCall& call, std::ostream* os);

class ScriptedDialogs : public UserDialogs {
public:
    ScriptedDialogs() = default;
    ScriptedDialogs(const ScriptedDialogs&) = delete;
    ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;
    ~ScriptedDialogs() override;

    // The next inputQuery is confirmed with value, or cancelled.
    ScriptedDialogs& confirmInput(const AnyText& value);
    ScriptedDialogs& cancelInput();
    // The next maskedPrompt is confirmed with value, or cancelled.
    ScriptedDialogs& confirmMasked(const AnyText& value);
    ScriptedDialogs& cancelMasked();
    // The next messageDlg gives back button (DialogButton::None: closed some other way).
    ScriptedDialogs& pressButton(DialogButton button);
    // The next showMessage is closed.
    ScriptedDialogs& closeMessage();

    const std::vector<DialogCall>& calls() const { return calls_; }
    std::size_t pendingAnswers() const { return answers_.size(); }
    // Fails the test if answers are left, then drops them.
    void verifyAllAnswered();

    bool inputQuery(std::u16string_view caption, std::u16string_view prompt, std::u16string& value) override;
    bool maskedPrompt(std::u16string_view caption, std::u16string_view prompt, SecretText& value) override;
    DialogButton messageDlg(std::u16string_view text, DialogType type,
                            const std::vector<DialogButton>& buttons, DialogButton defaultButton) override;
    void showMessage(std::u16string_view text) override;

private:
    struct Answer {
        DialogKind kind;
        bool confirm = false;
        std::u16string value;
        DialogButton button = DialogButton::None;
    };

    ScriptedDialogs& queue(Answer answer);
    // Records the call and takes the next answer if it is of the call's kind.
    bool take(const DialogCall& call, Answer& answer);
    bool prompt(const DialogCall& call, std::u16string& value);

    std::deque<Answer> answers_;
    std::vector<DialogCall> calls_;
};

} // namespace tarrowin::test
