/*
 * Plays the user's part in dialogs: a test queues answers in the order it expects the dialogs, and
 * take records each call and hands it the front answer. take compares the kind alone; captions,
 * texts and buttons are only recorded. A call with no answer or one of another kind adds a test
 * failure, and the code under test goes on with false or DialogButton::None, as after a cancelled
 * dialog. Answers left over are reported by verifyAllAnswered, at the latest from the destructor.
 */
#include "support/ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace tarrowin::test {

namespace {

const char* kindName(DialogKind kind) {
    // With no default label, a compiler can warn when a new kind is missing here; the "?" below
    // serves values outside the enumerators.
    switch (kind) {
    case DialogKind::InputQuery:
        return "inputQuery";
    case DialogKind::MaskedPrompt:
        return "maskedPrompt";
    case DialogKind::MessageDlg:
        return "messageDlg";
    case DialogKind::ShowMessage:
        return "showMessage";
    }
    return "?";
}

const char* typeName(DialogType type) {
    switch (type) {
    case DialogType::Warning:
        return "Warning";
    case DialogType::Error:
        return "Error";
    case DialogType::Confirmation:
        return "Confirmation";
    }
    return "?";
}

const char* buttonName(DialogButton button) {
    switch (button) {
    case DialogButton::None:
        return "None";
    case DialogButton::Ok:
        return "Ok";
    case DialogButton::Cancel:
        return "Cancel";
    case DialogButton::Retry:
        return "Retry";
    case DialogButton::Yes:
        return "Yes";
    case DialogButton::No:
        return "No";
    }
    return "?";
}

// Line breaks and other control characters shown as escapes, so "\r\n" in a text is visible.
std::string Quoted(std::u16string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u'\r') {
            out += "\\r";
        } else if (c == u'\n') {
            out += "\\n";
        } else if (c == u'"') {
            out += "\\\"";
        } else if (c < 0x20) {
            // Room for a backslash, x, two digits and the terminator: a tab becomes \x09.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", unsigned(c));
            out += hex;
        } else {
            out += Utf8(text.substr(i, 1));
        }
    }
    return out + "\"";
}

std::string describe(const DialogCall& call) {
    std::ostringstream os;
    // Shares PrintTo, so a call reads the same here as in a failed comparison.
    PrintTo(call, &os);
    return os.str();
}

} // namespace

DialogCall InputCall(const AnyText& caption, const AnyText& prompt, const AnyText& initialValue) {
    DialogCall call;
    call.kind = DialogKind::InputQuery;
    call.caption = caption.value;
    call.prompt = prompt.value;
    call.initialValue = initialValue.value;
    return call;
}

DialogCall MaskedCall(const AnyText& caption, const AnyText& prompt, const AnyText& initialValue) {
    // Differs from an InputCall in its kind alone, which is enough to tell a masked prompt from an
    // open one.
    DialogCall call = InputCall(caption, prompt, initialValue);
    call.kind = DialogKind::MaskedPrompt;
    return call;
}

DialogCall MessageCall(const AnyText& text, DialogType type, const std::vector<DialogButton>& buttons,
                       DialogButton defaultButton) {
    // Fields that belong to other kinds keep their defaults.
    DialogCall call;
    call.kind = DialogKind::MessageDlg;
    call.text = text.value;
    call.type = type;
    call.buttons = buttons;
    call.defaultButton = defaultButton;
    return call;
}

DialogCall ShowMessageCall(const AnyText& text) {
    DialogCall call;
    call.kind = DialogKind::ShowMessage;
    call.text = text.value;
    return call;
}

// The name and signature GoogleTest looks for to print a value. Only the fields that the kind uses
// are shown: a ShowMessageCall of Hi gives showMessage("Hi").
void PrintTo(const DialogCall& call, std::ostream* os) {
    *os << kindName(call.kind) << '(';
    switch (call.kind) {
    case DialogKind::InputQuery:
    case DialogKind::MaskedPrompt:
        *os << "caption " << Quoted(call.caption) << ", prompt " << Quoted(call.prompt) << ", initial "
            << Quoted(call.initialValue);
        break;
    case DialogKind::MessageDlg: {
        *os << Quoted(call.text) << ", " << typeName(call.type) << ", buttons {";
        for (std::size_t i = 0; i < call.buttons.size(); ++i)
            *os << (i ? ", " : "") << buttonName(call.buttons[i]);
        *os << "}, default " << buttonName(call.defaultButton);
        break;
    }
    case DialogKind::ShowMessage:
        *os << Quoted(call.text);
        break;
    }
    *os << ')';
}

ScriptedDialogs::~ScriptedDialogs() {
    verifyAllAnswered();
}

ScriptedDialogs& ScriptedDialogs::queue(Answer answer) {
    answers_.push_back(std::move(answer));
    return *this;
}

ScriptedDialogs& ScriptedDialogs::confirmInput(const AnyText& value) {
    return queue({DialogKind::InputQuery, true, value.value});
}

ScriptedDialogs& ScriptedDialogs::cancelInput() {
    // The empty value is not read, since prompt returns before using it when confirm is false.
    return queue({DialogKind::InputQuery, false, {}});
}

ScriptedDialogs& ScriptedDialogs::confirmMasked(const AnyText& value) {
    return queue({DialogKind::MaskedPrompt, true, value.value});
}

ScriptedDialogs& ScriptedDialogs::cancelMasked() {
    return queue({DialogKind::MaskedPrompt, false, {}});
}

ScriptedDialogs& ScriptedDialogs::pressButton(DialogButton button) {
    // messageDlg reads only the button, so confirm has no effect for this kind.
    return queue({DialogKind::MessageDlg, false, {}, button});
}

ScriptedDialogs& ScriptedDialogs::closeMessage() {
    return queue({DialogKind::ShowMessage, true, {}});
}

void ScriptedDialogs::verifyAllAnswered() {
    // Nothing left means that every scripted answer was used, so a test may call this midway to
    // check that point.
    if (answers_.empty())
        return;
    std::string left;
    for (const Answer& answer : answers_)
        left += (left.empty() ? "" : ", ") + std::string(kindName(answer.kind));
    ADD_FAILURE() << answers_.size() << " scripted dialog answer(s) never asked for: " << left << " (after "
                  << calls_.size() << " call(s))";
    // Emptied so that the destructor does not report the same answers again after a test has
    // called this itself.
    answers_.clear();
}

bool ScriptedDialogs::take(const DialogCall& call, Answer& answer) {
    // Recorded before any check, so that unexpected calls are kept too and the number in a failure
    // counts from 1 and includes this call.
    calls_.push_back(call);
    if (answers_.empty()) {
        ADD_FAILURE() << "unexpected dialog call #" << calls_.size()
                      << ", no answer scripted: " << describe(call);
        return false;
    }
    // The answer stays in the queue on a mismatch. If the script holds an input and then a
    // message, and a message is shown first, the input answer still serves a later inputQuery, or
    // is reported as left over.
    if (answers_.front().kind != call.kind) {
        ADD_FAILURE() << "unexpected dialog call #" << calls_.size() << ": " << describe(call)
                      << "; the script expected " << kindName(answers_.front().kind);
        return false;
    }
    answer = std::move(answers_.front());
    answers_.pop_front();
    return true;
}

bool ScriptedDialogs::prompt(const DialogCall& call, std::u16string& value) {
    Answer answer;
    // On a cancel or a failure value stays as it was, so the caller keeps its initial text.
    if (!take(call, answer) || !answer.confirm)
        return false;
    value = answer.value;
    return true;
}

bool ScriptedDialogs::inputQuery(std::u16string_view caption, std::u16string_view prompt,
                                 std::u16string& value) {
    // value serves twice: its content on entry is recorded as the initial value, then it receives
    // the answer.
    return this->prompt(InputCall(caption, prompt, value), value);
}

bool ScriptedDialogs::maskedPrompt(std::u16string_view caption, std::u16string_view prompt,
                                   SecretText& value) {
    // prompt writes to a plain string, so the secret's text goes through a local one; value is
    // replaced only after a confirmed answer.
    std::u16string typed(value.view());
    if (!this->prompt(MaskedCall(caption, prompt, typed), typed))
        return false;
    value = SecretText(typed);
    return true;
}

DialogButton ScriptedDialogs::messageDlg(std::u16string_view text, DialogType type,
                                         const std::vector<DialogButton>& buttons,
                                         DialogButton defaultButton) {
    Answer answer;
    // None also comes back when the script has no fitting answer, so the code under test must cope
    // with it.
    if (!take(MessageCall(text, type, buttons, defaultButton), answer))
        return DialogButton::None;
    return answer.button;
}

void ScriptedDialogs::showMessage(std::u16string_view text) {
    Answer answer;
    // The result is dropped because a message gives nothing back; take still records the call,
    // uses up the closeMessage answer and reports a missing one.
    take(ShowMessageCall(text), answer);
}

} // namespace tarrowin::test
