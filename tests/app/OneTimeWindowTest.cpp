#include "app/WindowTestSupport.h"
#include "support/ProfileFiles.h"
#include "support_qt/QtBridge.h"

#include <QSignalSpy>
#include <QTest>

namespace tarrowin::test {
namespace {

class OneTimeWindow : public WindowTest {};

// A knock of a one-time profile takes the next sequence, records it in the file before it is
// sent, and shows what is left; with none left, the error box and nothing sent.
TEST_F(OneTimeWindow, EachKnockTakesTheNextSequenceFromTheFile) {
    writeProfileFile(defaultPath(), {"plain;127.0.0.1;PKT9", "gate;127.0.0.1;PKO/T1U2/T3"}, "secret");
    dialogs_.confirmMasked("secret");
    TForm1& window = shownForm();
    window.FormCreate();
    ASSERT_TRUE(window.Profiles().ProfileLoaded);
    window.CheckBoxDelay->setChecked(false);
    const QRect row = window.HostListView->visualItemRect(window.HostListView->topLevelItem(1));
    QTest::mouseClick(window.HostListView->viewport(), Qt::LeftButton, {}, row.center());
    ASSERT_EQ(window.CommandEdit->text(), "PKO/T1U2/T3");
    QSignalSpy finished(&window, &TForm1::knockRunFinished);

    const struct {
        QStringList log;
        const char* left;
    } knocks[] = {
        {{"Send to Host:127.0.0.1 Strategy:Port Knocking(PK) ", ">>tcp:1", ">>udp:2"}, "PKO/T3"},
        {{"Send to Host:127.0.0.1 Strategy:Port Knocking(PK) ", ">>tcp:3"}, "PKO"},
    };
    qsizetype logged = 0;
    for (const auto& k : knocks) {
        window.KnockBtn->click();
        ASSERT_TRUE(finished.wait(30000));
        EXPECT_EQ(LogLines(window).mid(logged), k.log);
        logged = LogLines(window).size();
        EXPECT_EQ(UnlockedLines(defaultPath(), "secret"),
                  (TextList{u"plain;127.0.0.1;PKT9", u"gate;127.0.0.1;" + Utf16(k.left)}));
        EXPECT_EQ(window.CommandEdit->text(), k.left);
        EXPECT_EQ(window.HostListView->selectedItems().value(0), window.HostListView->topLevelItem(1));
    }
    dialogs_.pressButton(DialogButton::Ok);
    window.KnockBtn->click();
    EXPECT_FALSE(window.KnockRunning());
    EXPECT_EQ(LogLines(window).size(), logged);
    EXPECT_EQ(dialogs_.calls().back(),
              MessageCall("The profile \"gate\" has no one-time sequences left: nothing was sent.",
                          DialogType::Error, {DialogButton::Ok}, DialogButton::Ok));
    // A one-time command that no profile holds is refused before anything is sent.
    window.CommandEdit->setText("PKO/T4");
    dialogs_.pressButton(DialogButton::Ok);
    window.KnockBtn->click();
    EXPECT_FALSE(window.KnockRunning());
    EXPECT_EQ(LogLines(window).size(), logged);
    EXPECT_EQ(dialogs_.calls().back().kind, DialogKind::MessageDlg);
}

} // namespace
} // namespace tarrowin::test
