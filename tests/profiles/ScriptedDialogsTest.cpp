/*
 * Queues answers on a scripted dialog object and checks how it treats the code that calls it.
 * Answers are used up in script order, and calls are recorded with what they showed. A call that
 * meets the wrong kind of answer, or none, raises a test failure and acts like a cancelled dialog.
 * Answers still queued at destruction raise one too, so a script must be used up in full.
 */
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
    EXPECT_TRUE(dialogs.maskedPrompt(u"Caption", u"Prompt:", masked));
    EXPECT_EQ(masked, u"secret");
    std::u16string plain = u"kept";
    // Cancelling returns false and leaves the caller's text as it was.
    EXPECT_FALSE(dialogs.inputQuery(u"Name", u"Name:", plain));
    EXPECT_EQ(plain, u"kept");
    EXPECT_EQ(dialogs.messageDlg(u"a\r\nb", DialogType::Warning, {DialogButton::Ok, DialogButton::Retry},
                                 DialogButton::Retry),
              DialogButton::Retry);
    dialogs.showMessage(u"Hello");

    // The masked call is recorded with "before", not "secret": the value is the one shown, taken
    // before the answer replaced it.
    EXPECT_EQ(dialogs.calls(),
              (std::vector<DialogCall>{
                  MaskedCall("Caption", "Prompt:", "before"), InputCall("Name", "Name:", "kept"),
                  MessageCall("a\r\nb", DialogType::Warning, {DialogButton::Ok, DialogButton::Retry},
                              DialogButton::Retry),
                  ShowMessageCall("Hello")}));
    EXPECT_EQ(dialogs.pendingAnswers(), 0u);
}

TEST(ScriptedDialogs, CallOfAnotherKindFailsAndIsCancelled) {
    ScriptedDialogs dialogs;
    dialogs.confirmInput("name");
    SecretText secret("v");
    std::u16string value = u"v";
    bool confirmed = true;
    EXPECT_NONFATAL_FAILURE(confirmed = dialogs.maskedPrompt(u"C", u"P", secret),
                            "the script expected inputQuery");
    EXPECT_FALSE(confirmed);
    EXPECT_EQ(secret, u"v");
    // The mismatch leaves the answer queued. The inputQuery below takes it; otherwise the
    // destructor would report it as left over.
    EXPECT_EQ(dialogs.pendingAnswers(), 1u);
    dialogs.inputQuery(u"C", u"P", value);
    EXPECT_EQ(value, u"name");
}

TEST(ScriptedDialogs, CallWithNothingScriptedFailsAndClosesTheDialog) {
    ScriptedDialogs dialogs;
    // Starts as Ok so that None can only come from the call.
    DialogButton pressed = DialogButton::Ok;
    EXPECT_NONFATAL_FAILURE(
        pressed = dialogs.messageDlg(u"x", DialogType::Error, {DialogButton::Ok}, DialogButton::Ok),
        "no answer scripted: messageDlg(\"x\", Error, buttons {Ok}, default Ok)");
    EXPECT_EQ(pressed, DialogButton::None);
    EXPECT_EQ(dialogs.calls().size(), 1u);
}

TEST(ScriptedDialogs, LeftoverAnswersFail) {
    // The inner block ends the object's life inside the checked statement, where the destructor's
    // failure can be caught.
    EXPECT_NONFATAL_FAILURE(
        {
            ScriptedDialogs dialogs;
            dialogs.confirmMasked("never").pressButton(DialogButton::Ok);
        },
        "2 scripted dialog answer(s) never asked for: maskedPrompt, messageDlg");
}

} // namespace
