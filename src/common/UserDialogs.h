#pragma once

#include "common/Secret.h"

#include <string>
#include <string_view>
#include <vector>

namespace tarrowin {

enum class DialogType { Warning, Error, Confirmation };
enum class DialogButton { None, Ok, Cancel, Retry, Yes, No };

// Every question the flows ask the user goes through this interface: the window answers it with
// real dialogs, tests with scripted answers.
class UserDialogs {
public:
    virtual ~UserDialogs() = default;
    // The standard single-line prompt (at most 255 characters, OK default, Cancel). On OK returns
    // true and sets value to the typed text; on Cancel returns false and leaves value alone.
    virtual bool inputQuery(std::u16string_view caption, std::u16string_view prompt,
                            std::u16string& value) = 0;
    // The same prompt with its field masked by "*" from the moment it is shown, for a password:
    // the value, given and given back, is held by a SecretText.
    virtual bool maskedPrompt(std::u16string_view caption, std::u16string_view prompt, SecretText& value) = 0;
    // A modal message dialog of a type with a set of buttons and a default; returns the button
    // pressed, or DialogButton::None when it was closed some other way.
    virtual DialogButton messageDlg(std::u16string_view text, DialogType type,
                                    const std::vector<DialogButton>& buttons, DialogButton defaultButton) = 0;
    // The plain message box: the text, one OK button, no icon, titled with the application title.
    virtual void showMessage(std::u16string_view text) = 0;
    // The error box for an error that ended a handler: the text as given, an error icon, one OK
    // button. Front ends title it with the application title; by default it is an error dialog.
    virtual void showError(std::u16string_view text) {
        messageDlg(text, DialogType::Error, {DialogButton::Ok}, DialogButton::Ok);
    }
};

} // namespace tarrowin
