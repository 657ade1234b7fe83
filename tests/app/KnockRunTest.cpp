/*
 * Drives knock runs through the main window's button and edit lines and checks the log, the button
 * caption and the dialogs. A press starts a run that goes on while the event loop works, so a test
 * queues its dialog answers and creates its signal spy first, presses, and then waits for
 * knockRunFinished before it reads the final log. The fixture supplies a window and scripted
 * dialogs; tests that look at the window while a box is open, or replace the resolver, build a
 * window of their own.
 */
#include "app/WindowTestSupport.h"
#include "common/Exception.h"
#include "support/LoopbackTcpListener.h"
#include "support_qt/QtBridge.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

namespace tarrowin::test {
namespace {

// One header, then a pair for each of the three ports: the knock and the automatic pause after it.
// The last port is followed by a pause too, which gives seven lines.
const QStringList kDefaultRunLines = {
    "Send to Host:127.0.0.1 Strategy:Port Knocking(PK) ",
    ">>tcp:37215",
    ">>AutoDelay:500ms",
    ">>tcp:37216",
    ">>AutoDelay:500ms",
    ">>tcp:37217",
    ">>AutoDelay:500ms",
};

// Knocks go nowhere: every name is reported as one that does not exist.
class UnknownHosts : public HostResolver {
public:
    // The message has two lines, so a failed knock adds two lines to the log, while the box shows
    // a shorter text of its own.
    SocketAddress resolve(std::u16string_view, IpFamily) const override {
        throw Exception(u"Socket Error # 11001\r\nHost not found.");
    }
};

class KnockRun : public WindowTest {
protected:
    // Waits until the log has at least count lines; false after a generous while.
    bool waitForLogLines(qsizetype count) {
        // qWaitFor keeps handling events while it waits, so the run can go on adding lines. The
        // count is a minimum, as more lines may arrive between two checks.
        return QTest::qWaitFor([&] { return LogLines(form()).size() >= count; }, 20000);
    }
};

TEST_F(KnockRun, DefaultCommandKeepsTheWindowResponsiveAndLogsSevenLinesInOrder) {
    TForm1& window = shownForm();
    QSignalSpy finished(&window, &TForm1::knockRunFinished);

    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setInterval(10);
    // Each tick measures the time since the one before, and the longest such gap shows how long
    // the event loop was blocked. lastTick starts at 0, the moment the clock starts, so a stall
    // before the first tick counts as well.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });

    clock.start();
    ticker.start();
    QTest::mouseClick(window.KnockBtn, Qt::LeftButton);
    EXPECT_TRUE(window.KnockRunning());
    EXPECT_EQ(window.KnockBtn->text(), "Stop");
    ASSERT_TRUE(finished.wait(30000));
    const qint64 runTime = clock.elapsed();
    ticker.stop();

    EXPECT_EQ(LogLines(window), kDefaultRunLines);
    // The pane was hidden during the run: showing it shows the newest line at its bottom.
    window.LogBtn->click();
    QPlainTextEdit& pane = *window.LogMemo;
    // Half a text line above the lower edge of the viewport lies inside the last visible row, so
    // the cursor found there names the line shown at the bottom.
    const QPoint bottomLine(5, pane.viewport()->height() - pane.fontMetrics().height() / 2);
    EXPECT_EQ(pane.cursorForPosition(bottomLine).block().text(), kDefaultRunLines.last());
    EXPECT_EQ(pane.cursorForPosition(bottomLine).blockNumber(), kDefaultRunLines.size() - 1);
    // Three automatic pauses of 500 ms make 1500 ms, so a shorter run would have skipped or cut
    // one.
    EXPECT_GE(runTime, 1500);
    // Three pauses of 500 ms passed while the window went on handling its events. A pause taken on
    // the window's thread stands it still for all of its 500 ms; a shorter stop is a busy
    // machine's scheduler, not the run.
    EXPECT_LT(longestGap, 500) << "the event loop stood still for " << longestGap << " ms";
    EXPECT_FALSE(window.KnockRunning());
    EXPECT_EQ(window.KnockBtn->text(), "Knock");
    EXPECT_TRUE(dialogs_.calls().empty());
}

TEST_F(KnockRun, TheRunUsesWhatTheWindowHeldAtThePress) {
    TForm1& window = form();
    // With the automatic delay off, just the written pauses appear: D300, port 1, D0, port 2 give
    // four lines after the header. A pause of zero is logged like the others.
    window.CommandEdit->setText("PKD300T1D0T2");
    window.CheckBoxDelay->setChecked(false);
    QSignalSpy finished(&window, &TForm1::knockRunFinished);
    window.KnockBtn->click();
    // These edits come after the press and before the wait. If the run read the controls again,
    // the log would show another host, UDP port 9 or automatic delays.
    window.CommandEdit->setText("PKU9");
    window.HostEdit->setText("changed");
    window.CheckBoxDelay->setChecked(true);
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_EQ(LogLines(window), (QStringList{"Send to Host:127.0.0.1 Strategy:Port Knocking(PK) ",
                                             ">>Delay:300ms", ">>tcp:1", ">>Delay:0ms", ">>tcp:2"}));
}

TEST_F(KnockRun, ShortCommandShowsItsMessageAndLogsNothing) {
    TForm1& window = form();
    window.CommandEdit->setText("PK");
    // The answer must be queued before the press, since the box opens while the test waits for the
    // end of the run.
    dialogs_.closeMessage();
    QSignalSpy finished(&window, &TForm1::knockRunFinished);
    window.KnockBtn->click();
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_EQ(dialogs_.calls(), std::vector<DialogCall>{ShowMessageCall("Need more params")});
    EXPECT_TRUE(LogLines(window).isEmpty());
}

// Notes what the log pane held and what the Knock button read each time a box was shown.
class WindowWatchingDialogs : public ScriptedDialogs {
public:
    // Must be set before the first box opens, because both overrides use it without a null check.
    const TForm1* window = nullptr;
    QList<QStringList> logAtMessage;
    QStringList captionAtBox;
    void showMessage(std::u16string_view text) override {
        // Log and caption are noted before the call is passed on, so they show the window as it
        // was when the box opened, not after it was answered.
        logAtMessage.append(LogLines(*window));
        captionAtBox.append(window->KnockBtn->text());
        ScriptedDialogs::showMessage(text);
    }
    DialogButton messageDlg(std::u16string_view text, DialogType type,
                            const std::vector<DialogButton>& buttons, DialogButton defaultButton) override {
        captionAtBox.append(window->KnockBtn->text());
        return ScriptedDialogs::messageDlg(text, type, buttons, defaultButton);
    }
};

TEST_F(KnockRun, HostNotFoundIsShownWhileTheRunWaitsAndLoggedAfter) {
    UnknownHosts unknown;
    // Declared before the window, which keeps a pointer to it and so has to be destroyed first.
    // The link back to the window can be set only once that exists.
    WindowWatchingDialogs dialogs;
    TForm1Setup setup;
    setup.dialogs = &dialogs;
    setup.appDirectory = appDirectory();
    setup.resolver = &unknown;
    TForm1 window(setup);
    dialogs.window = &window;
    window.HostEdit->setText("nowhere.invalid");
    window.CommandEdit->setText("PKT1U2");
    window.CheckBoxDelay->setChecked(false);
    // One answer for each of the two knocks: a failed lookup does not end the run, so port 2 is
    // tried and fails as well.
    dialogs.closeMessage().closeMessage();
    QSignalSpy finished(&window, &TForm1::knockRunFinished);
    window.KnockBtn->click();
    ASSERT_TRUE(finished.wait(30000));

    const QStringList header = {"Send to Host:nowhere.invalid Strategy:Port Knocking(PK) ", ">>tcp:1"};
    const QStringList failure = {"Socket Error # 11001", "Host not found."};
    EXPECT_EQ(dialogs.calls(), (std::vector<DialogCall>{ShowMessageCall("Host not found"),
                                                        ShowMessageCall("Host not found")}));
    ASSERT_EQ(dialogs.logAtMessage.size(), 2);
    EXPECT_EQ(dialogs.logAtMessage.at(0), header);
    // The log grows around the boxes: 2 lines at the first one, 5 at the second (the first failure
    // and the next knock added), and 7 at the end. The failure text thus follows its box, which
    // shows that the run waits for the answer.
    EXPECT_EQ(dialogs.logAtMessage.at(1), header + failure + QStringList{">>udp:2"});
    EXPECT_EQ(LogLines(window), header + failure + QStringList{">>udp:2"} + failure);
    // The run was still going while its boxes were open.
    EXPECT_EQ(dialogs.captionAtBox, (QStringList{"Stop", "Stop"}));
}

TEST_F(KnockRun, TheButtonReadsKnockAgainBeforeTheBoxOfAnEndedRunShows) {
    const struct {
        const char* command;
        // The two commands end the run through different dialogs: the short one through a plain
        // message, the bad port through the error box. That is why the watching class notes the
        // caption in both overrides.
        std::function<void(ScriptedDialogs&)> answer;
    } cases[] = {
        {"PK", [](ScriptedDialogs& d) { d.closeMessage(); }},
        {"PKT1Tx", [](ScriptedDialogs& d) { d.pressButton(DialogButton::Ok); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        WindowWatchingDialogs dialogs;
        TForm1Setup setup;
        setup.dialogs = &dialogs;
        setup.appDirectory = appDirectory();
        TForm1 window(setup);
        dialogs.window = &window;
        window.CommandEdit->setText(c.command);
        window.CheckBoxDelay->setChecked(false);
        c.answer(dialogs);
        QSignalSpy finished(&window, &TForm1::knockRunFinished);
        window.KnockBtn->click();
        ASSERT_TRUE(finished.wait(30000));
        EXPECT_EQ(dialogs.captionAtBox, QStringList{"Knock"});
    }
}

TEST_F(KnockRun, ConversionErrorReachesTheErrorBoxAndTheNextRunWorks) {
    TForm1& window = form();
    // No digit follows the second T, so the text to convert is empty: the message quotes '' and
    // the log ends with ">>tcp:". The error ends the run, and T2 is not reached.
    window.CommandEdit->setText("PKT1Tx T2");
    window.CheckBoxDelay->setChecked(false);
    dialogs_.pressButton(DialogButton::Ok);
    QSignalSpy finished(&window, &TForm1::knockRunFinished);
    window.KnockBtn->click();
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_EQ(dialogs_.calls(),
              std::vector<DialogCall>{MessageCall("'' is not a valid integer value.", DialogType::Error,
                                                  {DialogButton::Ok}, DialogButton::Ok)});
    EXPECT_EQ(LogLines(window),
              (QStringList{"Send to Host:127.0.0.1 Strategy:Port Knocking(PK) ", ">>tcp:1", ">>tcp:"}));

    window.CommandEdit->setText("PKT3");
    window.KnockBtn->click();
    ASSERT_TRUE(finished.wait(30000));
    // The first run left three lines, the header and two knocks, so mid(3) holds just what the
    // second run added.
    EXPECT_EQ(LogLines(window).mid(3),
              (QStringList{"Send to Host:127.0.0.1 Strategy:Port Knocking(PK) ", ">>tcp:3"}));
}

TEST_F(KnockRun, ASecondPressWithinTheDoubleClickIntervalLeavesTheRunGoing) {
    TForm1& window = shownForm();
    window.CommandEdit->setText("PKT1T2");
    QSignalSpy finished(&window, &TForm1::knockRunFinished);
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(window.KnockBtn, Qt::LeftButton);
    QTest::mouseClick(window.KnockBtn, Qt::LeftButton);
    // The test means something only if both presses fall within the interval; on a slow machine
    // the second could count as a stop.
    ASSERT_LT(clock.elapsed(), QApplication::doubleClickInterval()) << "the two presses came too far apart";
    EXPECT_TRUE(window.KnockRunning());
    ASSERT_TRUE(finished.wait(30000));
    // The complete log without ">>Stopped" shows that the second press did not stop the run, and
    // the single finished signal that it did not start another.
    EXPECT_EQ(LogLines(window), (QStringList{"Send to Host:127.0.0.1 Strategy:Port Knocking(PK) ", ">>tcp:1",
                                             ">>AutoDelay:500ms", ">>tcp:2", ">>AutoDelay:500ms"}));
    EXPECT_EQ(finished.size(), 1);
}

TEST_F(KnockRun, APressDuringARunStopsItInsteadOfStartingAnother) {
    TForm1& window = form();
    // D600000 is a pause of ten minutes, so the run can end within the 30 second limits only if
    // the press interrupts the pause. T2 must not appear in the log.
    window.CommandEdit->setText("PKT1D600000T2");
    QSignalSpy finished(&window, &TForm1::knockRunFinished);
    window.KnockBtn->click();
    // The fourth line announces the long pause, so the stop comes when the run has reached it and
    // not during the automatic delay before.
    ASSERT_TRUE(waitForLogLines(4)); // header, tcp, auto delay, the long pause
    // A press after the double-click interval is a stop.
    QTest::qWait(QApplication::doubleClickInterval());
    QElapsedTimer clock;
    clock.start();
    window.KnockBtn->click();
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_LT(clock.elapsed(), 30000);
    EXPECT_EQ(LogLines(window), (QStringList{"Send to Host:127.0.0.1 Strategy:Port Knocking(PK) ", ">>tcp:1",
                                             ">>AutoDelay:500ms", ">>Delay:600000ms", ">>Stopped"}));
    EXPECT_EQ(window.KnockBtn->text(), "Knock");
    EXPECT_TRUE(dialogs_.calls().empty());
}

TEST_F(KnockRun, EnterInTheHostOrCommandLineStartsARun) {
    TForm1& window = shownForm();
    window.CommandEdit->setText("PKT1");
    window.CheckBoxDelay->setChecked(false);
    QSignalSpy finished(&window, &TForm1::knockRunFinished);
    // Return and Enter are different key codes in Qt, the second being the one on the keypad; the
    // two edit lines cover one each.
    QTest::keyClick(window.HostEdit, Qt::Key_Return);
    ASSERT_TRUE(finished.wait(30000));
    QTest::keyClick(window.CommandEdit, Qt::Key_Enter);
    ASSERT_TRUE(finished.wait(30000));
    // And on the focused button Enter presses it, as Space does.
    window.KnockBtn->setFocus();
    QTest::keyClick(window.KnockBtn, Qt::Key_Return);
    ASSERT_TRUE(finished.wait(30000));
    const QStringList run = {"Send to Host:127.0.0.1 Strategy:Port Knocking(PK) ", ">>tcp:1"};
    EXPECT_EQ(LogLines(window), run + run + run);
}

TEST_F(KnockRun, ClosingTheWindowStopsARunPromptly) {
    TForm1& window = form();
    window.show();
    window.CommandEdit->setText("PKD600000T1");
    window.KnockBtn->click();
    ASSERT_TRUE(waitForLogLines(2));
    EXPECT_TRUE(window.KnockRunning());
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(window.close());
    EXPECT_LT(clock.elapsed(), 30000);
    // No events are handled between close() and this check, so the run must have ended by the time
    // close() returns.
    EXPECT_FALSE(window.KnockRunning());
    // Header and pause are all there is: unlike a press of the button, closing adds no ">>Stopped"
    // line.
    EXPECT_EQ(LogLines(window).size(), 2);
}

// The host box takes an IPv6 address as the command line does, with no control of its own.
TEST_F(KnockRun, AnIPv6HostIsKnockedByTheSameRules) {
    if (!HaveIPv6Loopback()) {
        GTEST_SKIP() << "no IPv6 loopback address (::1) on this machine";
    }
    // The listener picks the port and the command is built from it, so the knock reaches a real
    // socket and its bytes can be checked. The log keeps the brackets around the address as they
    // were typed.
    LoopbackTcpListener listener({}, AF_INET6);
    TForm1& window = form();
    window.HostEdit->setText("[::1]");
    window.CommandEdit->setText(QStringLiteral("PKT%1").arg(listener.port()));
    window.CheckBoxDelay->setChecked(false);
    QSignalSpy finished(&window, &TForm1::knockRunFinished);
    window.KnockBtn->click();
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_EQ(LogLines(window), (QStringList{"Send to Host:[::1] Strategy:Port Knocking(PK) ",
                                             QStringLiteral(">>tcp:%1").arg(listener.port())}));
    const auto connections = listener.waitForEnded(1);
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].bytes, "kljkllkl\r\n");
    EXPECT_TRUE(dialogs_.calls().empty());
}

} // namespace
} // namespace tarrowin::test
