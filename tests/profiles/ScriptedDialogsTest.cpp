#include "support/ScriptedDialogs.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

using namespace tarrowin;
using namespace tarrowin::test;

namespace {

TEST(ScriptedDialogs, AnswersInOrderAndRecordsWhatWasShown) {
    ScriptedDialogs dialogs;
    dialogs.confirmMasked("secret").cancelInput().pressButton(DialogButton::Retry).closeMessage();

    SecretText masked("before");
    EXPECT_TRUE(dialogs.maskedPrompt("Caption", "Prompt:", masked));
    EXPECT_EQ(masked, "secret");
    QString plain = "kept";
    EXPECT_FALSE(dialogs.inputQuery("Name", "Name:", plain));
    EXPECT_EQ(plain, "kept");
    EXPECT_EQ(dialogs.messageDlg("a\r\nb", DialogType::Warning, {DialogButton::Ok, DialogButton::Retry},
                                 DialogButton::Retry),
              DialogButton::Retry);
    dialogs.showMessage("Hello");

    EXPECT_EQ(
        dialogs.calls(),
        (QList<DialogCall>{MaskedCall("Caption", "Prompt:", "before"), InputCall("Name", "Name:", "kept"),
                           MessageCall("a\r\nb", DialogType::Warning, {DialogButton::Ok, DialogButton::Retry},
                                       DialogButton::Retry),
                           ShowMessageCall("Hello")}));
    EXPECT_EQ(dialogs.pendingAnswers(), 0);
}

TEST(ScriptedDialogs, CallOfAnotherKindFailsAndIsCancelled) {
    ScriptedDialogs dialogs;
    dialogs.confirmInput("name");
    SecretText secret("v");
    QString value = "v";
    bool confirmed = true;
    EXPECT_NONFATAL_FAILURE(confirmed = dialogs.maskedPrompt("C", "P", secret),
                            "the script expected inputQuery");
    EXPECT_FALSE(confirmed);
    EXPECT_EQ(secret, "v");
    EXPECT_EQ(dialogs.pendingAnswers(), 1);
    dialogs.inputQuery("C", "P", value);
    EXPECT_EQ(value, "name");
}

TEST(ScriptedDialogs, CallWithNothingScriptedFailsAndClosesTheDialog) {
    ScriptedDialogs dialogs;
    DialogButton pressed = DialogButton::Ok;
    EXPECT_NONFATAL_FAILURE(
        pressed = dialogs.messageDlg("x", DialogType::Error, {DialogButton::Ok}, DialogButton::Ok),
        "no answer scripted: messageDlg(\"x\", Error, buttons {Ok}, default Ok)");
    EXPECT_EQ(pressed, DialogButton::None);
    EXPECT_EQ(dialogs.calls().size(), 1);
}

TEST(ScriptedDialogs, LeftoverAnswersFail) {
    EXPECT_NONFATAL_FAILURE(
        {
            ScriptedDialogs dialogs;
            dialogs.confirmMasked("never").pressButton(DialogButton::Ok);
        },
        "2 scripted dialog answer(s) never asked for: maskedPrompt, messageDlg");
}

} // namespace
