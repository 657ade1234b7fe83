#include "support/ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <sstream>

namespace tarrowin::test {

namespace {

const char* kindName(DialogKind kind) {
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
std::string quoted(const QString& text) {
    std::string out = "\"";
    for (const QChar c : text) {
        if (c == u'\r')
            out += "\\r";
        else if (c == u'\n')
            out += "\\n";
        else if (c == u'"')
            out += "\\\"";
        else if (c.unicode() < 0x20)
            out += "\\x" + QString::number(c.unicode(), 16).rightJustified(2, u'0').toStdString();
        else
            out += QString(c).toStdString();
    }
    return out + "\"";
}

std::string describe(const DialogCall& call) {
    std::ostringstream os;
    PrintTo(call, &os);
    return os.str();
}

} // namespace

DialogCall InputCall(const QString& caption, const QString& prompt, const QString& initialValue) {
    DialogCall call;
    call.kind = DialogKind::InputQuery;
    call.caption = caption;
    call.prompt = prompt;
    call.initialValue = initialValue;
    return call;
}

DialogCall MaskedCall(const QString& caption, const QString& prompt, const QString& initialValue) {
    DialogCall call = InputCall(caption, prompt, initialValue);
    call.kind = DialogKind::MaskedPrompt;
    return call;
}

DialogCall MessageCall(const QString& text, DialogType type, const QList<DialogButton>& buttons,
                       DialogButton defaultButton) {
    DialogCall call;
    call.kind = DialogKind::MessageDlg;
    call.text = text;
    call.type = type;
    call.buttons = buttons;
    call.defaultButton = defaultButton;
    return call;
}

DialogCall ShowMessageCall(const QString& text) {
    DialogCall call;
    call.kind = DialogKind::ShowMessage;
    call.text = text;
    return call;
}

void PrintTo(const DialogCall& call, std::ostream* os) {
    *os << kindName(call.kind) << '(';
    switch (call.kind) {
    case DialogKind::InputQuery:
    case DialogKind::MaskedPrompt:
        *os << "caption " << quoted(call.caption) << ", prompt " << quoted(call.prompt) << ", initial "
            << quoted(call.initialValue);
        break;
    case DialogKind::MessageDlg: {
        *os << quoted(call.text) << ", " << typeName(call.type) << ", buttons {";
        for (qsizetype i = 0; i < call.buttons.size(); ++i)
            *os << (i ? ", " : "") << buttonName(call.buttons[i]);
        *os << "}, default " << buttonName(call.defaultButton);
        break;
    }
    case DialogKind::ShowMessage:
        *os << quoted(call.text);
        break;
    }
    *os << ')';
}

ScriptedDialogs::~ScriptedDialogs() {
    verifyAllAnswered();
}

ScriptedDialogs& ScriptedDialogs::queue(Answer answer) {
    answers_.append(std::move(answer));
    return *this;
}

ScriptedDialogs& ScriptedDialogs::confirmInput(const QString& value) {
    return queue({DialogKind::InputQuery, true, value});
}

ScriptedDialogs& ScriptedDialogs::cancelInput() {
    return queue({DialogKind::InputQuery, false, {}});
}

ScriptedDialogs& ScriptedDialogs::confirmMasked(const QString& value) {
    return queue({DialogKind::MaskedPrompt, true, value});
}

ScriptedDialogs& ScriptedDialogs::cancelMasked() {
    return queue({DialogKind::MaskedPrompt, false, {}});
}

ScriptedDialogs& ScriptedDialogs::pressButton(DialogButton button) {
    return queue({DialogKind::MessageDlg, false, {}, button});
}

ScriptedDialogs& ScriptedDialogs::closeMessage() {
    return queue({DialogKind::ShowMessage, true, {}});
}

void ScriptedDialogs::verifyAllAnswered() {
    if (answers_.isEmpty())
        return;
    QStringList left;
    for (const Answer& answer : answers_)
        left << QString::fromLatin1(kindName(answer.kind));
    ADD_FAILURE() << answers_.size() << " scripted dialog answer(s) never asked for: "
                  << left.join(QStringLiteral(", ")).toStdString() << " (after " << calls_.size()
                  << " call(s))";
    answers_.clear();
}

bool ScriptedDialogs::take(const DialogCall& call, Answer& answer) {
    calls_.append(call);
    if (answers_.isEmpty()) {
        ADD_FAILURE() << "unexpected dialog call #" << calls_.size()
                      << ", no answer scripted: " << describe(call);
        return false;
    }
    if (answers_.front().kind != call.kind) {
        ADD_FAILURE() << "unexpected dialog call #" << calls_.size() << ": " << describe(call)
                      << "; the script expected " << kindName(answers_.front().kind);
        return false;
    }
    answer = answers_.takeFirst();
    return true;
}

bool ScriptedDialogs::prompt(const DialogCall& call, QString& value) {
    Answer answer;
    if (!take(call, answer) || !answer.confirm)
        return false;
    value = answer.value;
    return true;
}

bool ScriptedDialogs::inputQuery(const QString& caption, const QString& prompt, QString& value) {
    return this->prompt(InputCall(caption, prompt, value), value);
}

bool ScriptedDialogs::maskedPrompt(const QString& caption, const QString& prompt, SecretText& value) {
    QString typed = value.view().toString();
    if (!this->prompt(MaskedCall(caption, prompt, typed), typed))
        return false;
    value = SecretText(typed);
    return true;
}

DialogButton ScriptedDialogs::messageDlg(const QString& text, DialogType type,
                                         const QList<DialogButton>& buttons, DialogButton defaultButton) {
    Answer answer;
    if (!take(MessageCall(text, type, buttons, defaultButton), answer))
        return DialogButton::None;
    return answer.button;
}

void ScriptedDialogs::showMessage(const QString& text) {
    Answer answer;
    take(ShowMessageCall(text), answer);
}

} // namespace tarrowin::test
