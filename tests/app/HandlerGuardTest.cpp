/*
 * Checks how an exception that escapes an event handler becomes an error box: first the rule for
 * the text alone, then the guard around handlers that throw, that end normally, or whose error box
 * throws as well. Answers are queued in the scripted dialogs before the guarded call, and the
 * calls recorded there are compared afterwards.
 */
#include "app/HandlerGuard.h"
#include "common/Exception.h"
#include "support/ScriptedDialogs.h"
#include "support_qt/QtBridge.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace tarrowin::test {
namespace {

// The rule goes by character code: a last character up to U+002E stays as it is, a higher one
// gains a full stop. So a line feed or "-" ends the text unchanged, while "/" and "?" become "/."
// and "?.".
TEST(ErrorBoxText, AppendsAFullStopUnlessTheTextEndsAtOrBelowIt) {
    const struct {
        QString error;
        QString shown;
    } cases[] = {
        {"", ""},
        {"'' is not a valid integer value", "'' is not a valid integer value."},
        {"Done.", "Done."},
        {"Ends in a dash-", "Ends in a dash-"},    // U+002D
        {"Ends in a blank ", "Ends in a blank "},  // U+0020
        {"Ends in a slash/", "Ends in a slash/."}, // U+002F
        {"Line\r\n", "Line\r\n"},
        {"Question?", "Question?."},
        {QString::fromUtf16(u"Umlaut \u00e4"), QString::fromUtf16(u"Umlaut \u00e4.")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorBoxText(c.error), c.shown) << qPrintable(c.error);
}

TEST(RunGuarded, ShowsTheErrorBoxForEveryKindOfError) {
    const struct {
        const char* name;
        std::function<void()> handler;
        // An int carries no text, so the third case expects a fixed wording, with its full stop.
        QString shown;
    } cases[] = {
        {"system error", [] { throw EConvertError(u"'x' is not a valid integer value"); },
         "'x' is not a valid integer value."},
        {"standard error", [] { throw std::runtime_error("broken"); }, "broken."},
        {"anything else", [] { throw 42; }, "Unknown error."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDialogs dialogs;
        dialogs.pressButton(DialogButton::Ok);
        EXPECT_FALSE(RunGuarded(dialogs, c.handler));
        EXPECT_EQ(dialogs.calls(), std::vector<DialogCall>{MessageCall(
                                       c.shown, DialogType::Error, {DialogButton::Ok}, DialogButton::Ok)});
    }
}

TEST(RunGuarded, AHandlerThatEndsNormallyShowsNothing) {
    ScriptedDialogs dialogs;
    bool ran = false;
    EXPECT_TRUE(RunGuarded(dialogs, [&] { ran = true; }));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(dialogs.calls().empty());
}

// A box that fails itself must not let anything out either.
class FailingDialogs : public ScriptedDialogs {
public:
    // Throws before anything is recorded, so the second exception starts inside the guard's own
    // error handling.
    void showError(std::u16string_view) override { throw Exception(u"no display"); }
};

TEST(RunGuarded, AFailingErrorBoxStaysInside) {
    FailingDialogs dialogs;
    EXPECT_FALSE(RunGuarded(dialogs, [] { throw Exception(u"first"); }));
}

} // namespace
} // namespace tarrowin::test
