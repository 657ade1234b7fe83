/*
 * Runs the window's knock button and its add-to-list button on single packet authorization
 * commands, once against a running FwknopServer and otherwise with fields that must be refused.
 * Answers go into dialogs_ before the step that raises the dialog, and dialogs_.calls() then shows
 * what was asked. A knock run ends with knockRunFinished, so the cases wait for that signal before
 * they read the log pane.
 */
#include "app/WindowTestSupport.h"
#include "support_qt/FwknopServer.h"

#include <QSignalSpy>
#include <QTreeWidget>

namespace tarrowin::test {
namespace {

using SpaWindow = WindowTest;

// The same fixture, for the cases that need root.
using SpaWindowRoot = SpaWindow;

TEST_F(SpaWindowRoot, AProfileUnlockedFromTheFileOpensTheDoor) {
    FwknopServer server(2222);
    // A problem that starts with "SKIP: " skips the case, and mid(6) cuts those six characters off
    // the reason. This test must precede the assertion below, which fails on a problem of either
    // kind.
    if (server.problem().startsWith("SKIP: "))
        GTEST_SKIP() << server.problem().mid(6).toStdString();
    ASSERT_TRUE(server.problem().isEmpty()) << server.problem().toStdString();

    writeProfileFile(defaultPath(), {"office;gate.example;PKT7000", "spa door;127.0.0.1;" + server.command()},
                     "secret");
    // Queued before FormCreate, which finds the file at the default path and asks for its
    // password.
    dialogs_.confirmMasked("secret");
    TForm1& window = form();
    window.FormCreate();
    ASSERT_EQ(window.HostListView->topLevelItemCount(), 2);
    window.HostListView->setCurrentItem(window.HostListView->topLevelItem(1));
    ASSERT_EQ(window.CommandEdit->text(), server.command());

    // The spy must exist before the click, as it records only later emissions. wait() runs the
    // event loop for at most 30 seconds and returns false if no signal comes in that time.
    QSignalSpy finished(&window, &TForm1::knockRunFinished);
    // The run's thread is started from inside the namespace and stays there.
    ASSERT_TRUE(server.inNamespace([&] { window.KnockBtn->click(); }));
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_EQ(LogLines(window),
              (QStringList{"Send to Host:127.0.0.1 Strategy:Single Packet Authorization(SP) ",
                           ">>spa:62201 tcp/2222"}));
    // The end of the run says only that the window has sent its packet. Waiting for the server's
    // log line gives it time to act before its rules are read.
    EXPECT_TRUE(server.waitForLog("Added access rule to FWKNOP_INPUT for 127.0.0.1 -> 0.0.0.0/0 tcp/2222"))
        << server.log().toStdString();
    EXPECT_TRUE(server.rules().contains("--dport 2222")) << server.rules().toStdString();
    EXPECT_EQ(dialogs_.calls().size(), 1); // the password prompt alone
}

TEST_F(SpaWindow, ABadFieldShowsTheErrorBoxNamingIt) {
    // Both keys are well formed (32 bytes give 44 base64 characters, 64 give 88), so the error box
    // can only be about the field each case adds.
    const QString keys = " K:" + QByteArray(32, 'k').toBase64() + " H:" + QByteArray(64, 'h').toBase64();
    const struct {
        QString fields;
        QString box;
    } cases[] = {
        {keys + " S:::1", "SP field S: not an IPv4 address (a.b.c.d) to allow."},
        {keys + " T:0", "SP field T: not a number of seconds from 1 to 65535."},
        {keys + " N:192.0.2.1", "SP field N: not ADDRESS,PORT (an internal IPv4 host) or PORT (the server "
                                "itself), with a port from 1 to 65535."},
        {",tcp/80" + keys + " N:2022", "SP field N: forwards one port; give A: one proto/port only."},
        {keys + " D:md5", "SP field D: not sha256, sha384 or sha512."},
    };
    TForm1& window = form();
    std::size_t boxes = 0;
    for (const auto& c : cases) {
        window.LogMemo->clear(); // a plain text edit underneath
        // The fields are appended as they are: a leading blank starts a new field, while ",tcp/80"
        // lengthens the first one to "A:tcp/22,tcp/80", two ports where N: takes one.
        window.CommandEdit->setText("SP A:tcp/22" + c.fields);
        dialogs_.pressButton(DialogButton::Ok);
        QSignalSpy finished(&window, &TForm1::knockRunFinished);
        window.KnockBtn->click();
        ASSERT_TRUE(finished.wait(30000));
        // The calls add up over the loop, so the count must rise by one per case; otherwise back()
        // could be the box of the case before.
        ASSERT_EQ(dialogs_.calls().size(), ++boxes) << c.box.toStdString();
        EXPECT_EQ(dialogs_.calls().back(),
                  MessageCall(c.box, DialogType::Error, {DialogButton::Ok}, DialogButton::Ok));
        // The run logs its heading but no ">>spa" line, so the bad field stops it before a send is
        // logged.
        EXPECT_EQ(LogLines(window),
                  QStringList{"Send to Host:127.0.0.1 Strategy:Single Packet Authorization(SP) "});
    }
}

TEST_F(SpaWindow, AddRefusesAMalformedDoorWithTheKnocksMessageAndNoKey) {
    TForm1& window = form();
    const QString key = QByteArray(32, 'k').toBase64();
    const QString hmac = QByteArray(64, 'h').toBase64();
    // The HMAC key lost its blank: it is now an item of A:.
    window.CommandEdit->setText("SP A:tcp/22," + hmac + " K:" + key);
    dialogs_.pressButton(DialogButton::Ok);
    window.AddListBtnClick();
    ASSERT_EQ(dialogs_.calls().size(), 1); // the box alone: no name was asked
    const DialogCall box = dialogs_.calls().front();
    // The whole text is compared, so a message that quoted the item, here the HMAC key, would
    // fail; it gives the position instead.
    EXPECT_EQ(box, MessageCall("SP field A: item 2 is not tcp/PORT or udp/PORT with a port from 1 to 65535.",
                               DialogType::Error, {DialogButton::Ok}, DialogButton::Ok));
    EXPECT_EQ(window.HostListView->topLevelItemCount(), 0);
}

} // namespace
} // namespace tarrowin::test
