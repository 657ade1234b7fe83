// SIGTERM, SIGHUP and SIGINT sent to the window's own process go through the close-time questions.
#include "app/ApplicationRun.h"
#include "app/EndSignals.h"
#include "app/QtUserDialogs.h"
#include "app/WindowTestSupport.h"
#include "support_qt/QtBridge.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <csignal>

namespace tarrowin::test {
namespace {

class EndRequest : public WindowTest {
protected:
    EndRequest() { ConnectEndRequests(form(), signals_); }
    EndSignals signals_;
};

TEST_F(EndRequest, ASignalAsksTheSaveQuestionAndAfterBackingOutTheNextOneAsksAgain) {
    TForm1& window = shownForm();
    dialogs_.confirmInput(QStringLiteral("lab"));
    window.AddListBtnClick();
    const DialogCall question =
        MessageCall(QStringLiteral("You added new unsave connections.\r\nWould you like to save?"),
                    DialogType::Confirmation, {DialogButton::Yes, DialogButton::No}, DialogButton::Yes);

    QSignalSpy declined(&window, &TForm1::stayedOpen);
    dialogs_.pressButton(DialogButton::None); // Escape: back to the window
    ::raise(SIGINT);                          // Ctrl-C in the terminal that started the window
    ASSERT_TRUE(declined.wait(5000));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(dialogs_.calls().size(), 2);
    EXPECT_EQ(dialogs_.calls().back(), question);

    // Asked again, not ended: the first request was answered.
    dialogs_.pressButton(DialogButton::No);
    ::raise(SIGHUP);
    QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 5000);
    EXPECT_EQ(dialogs_.calls().size(), 3);
    EXPECT_EQ(dialogs_.calls().back(), question);
}

TEST_F(EndRequest, AnOpenBoxIsDismissedBeforeTheClose) {
    TForm1& window = shownForm();
    QTimer::singleShot(100, &window, [] { ::raise(SIGTERM); });
    // Runs until the request dismisses it.
    QtUserDialogs("Tarrowin").showMessage(u"Host not found");
    QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 5000);
    EXPECT_TRUE(dialogs_.calls().empty()); // an empty list: nothing to ask
}

} // namespace
} // namespace tarrowin::test
