#pragma once

#include "common/UserDialogs.h"

#include <QString>

namespace tarrowin {

// The user's dialogs as real modal Qt dialogs: QInputDialog for the prompts, QMessageBox for the
// message dialogs, the plain message box and the error box.
class QtUserDialogs : public UserDialogs {
public:
    // applicationTitle titles the plain message box and the error box.
    explicit QtUserDialogs(QString applicationTitle);

    bool inputQuery(std::u16string_view caption, std::u16string_view prompt, std::u16string& value) override;
    // From the first masked prompt on, the process is not dumpable (no core file, no ptrace by
    // other users): its memory holds the password. The strings the dialog's field needs are wiped
    // when it closes; what Qt copied and released while the user typed is beyond reach.
    bool maskedPrompt(std::u16string_view caption, std::u16string_view prompt, SecretText& value) override;
    DialogButton messageDlg(std::u16string_view text, DialogType type,
                            const std::vector<DialogButton>& buttons, DialogButton defaultButton) override;
    void showMessage(std::u16string_view text) override;
    void showError(std::u16string_view text) override;

private:
    QString applicationTitle_;
};

// The longest text a prompt accepts.
inline constexpr int kPromptMaxLength = 255;

} // namespace tarrowin
