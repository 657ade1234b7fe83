/*
 * Drives the profile list of TForm1 with real clicks and checks that the stored lines, the shown
 * rows and the two input fields agree. Add queues a name in the scripted dialogs and presses the
 * button, ClickRow and ClickEmptyArea move the selection, and Rows reads back the list. An answer
 * has to be queued before the action that asks for it. Tests that need a file write it first and
 * call FormCreate to load it; the others start with no profiles and build the list through Add.
 */
#include "app/WindowTestSupport.h"
#include "support_qt/QtBridge.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

namespace tarrowin::test {
namespace {

using ProfileListView = WindowTest;

// What the list shows: one "name|host" per row.
QStringList Rows(const QTreeWidget& list) {
    QStringList rows;
    for (int i = 0; i < list.topLevelItemCount(); ++i)
        rows.append(list.topLevelItem(i)->text(0) + "|" + list.topLevelItem(i)->text(1));
    return rows;
}

// The item's rectangle is in viewport coordinates, so the click goes to the viewport and not to
// the list itself. The row must exist, and the window should be shown first so that the rows are
// laid out.
void ClickRow(QTreeWidget& list, int row) {
    const QRect rect = list.visualItemRect(list.topLevelItem(row));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, rect.center());
}

// Aims 5 pixels above the bottom edge, which is below the last row only while the rows leave the
// viewport partly empty. Use it with a few rows, or it selects one.
void ClickEmptyArea(QTreeWidget& list) {
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(10, list.viewport()->height() - 5));
}

// The name is queued before the click because the click opens the name prompt and returns only
// after it is answered.
void Add(TForm1& window, ScriptedDialogs& dialogs, const QString& name, const QString& host,
         const QString& command) {
    window.HostEdit->setText(host);
    window.CommandEdit->setText(command);
    dialogs.confirmInput(name);
    QTest::mouseClick(window.AddListBtn, Qt::LeftButton);
}

// Fifty characters of command: a few of these make a file long enough to be offered at start.
const QString kLongCommand = QStringLiteral("PKT1000T2000T3000U4000D100T5000T6000T7000T8000T9000");

// Nothing is escaped: name "n", host "ho;st" and command "PKT2" are joined to "n;ho;st;PKT2",
// which then splits into name "n" and host "ho". Two blanks count as a name, and a line equal to
// an earlier one is added again.
TEST_F(ProfileListView, AddStoresTheLineAsTypedAndShowsNameAndHost) {
    TForm1& window = form();
    window.show();
    Add(window, dialogs_, "a;b", "h1", "PKT1;x");
    Add(window, dialogs_, "n", "ho;st", "PKT2");
    Add(window, dialogs_, "  ", "", "");
    Add(window, dialogs_, "n", "ho;st", "PKT2");
    EXPECT_EQ(QtLines(window.Profiles().ProfileLines),
              (QStringList{"a;b;h1;PKT1;x", "n;ho;st;PKT2", "  ;;", "n;ho;st;PKT2"}));
    EXPECT_EQ(Rows(*window.HostListView), (QStringList{"a|b", "n|ho", "  |", "n|ho"}));
    // Rows 1 and 3 hold equal lines, so this tells selecting the new row from selecting the first
    // match.
    EXPECT_EQ(window.HostListView->selectedItems(),
              QList<QTreeWidgetItem*>{window.HostListView->topLevelItem(3)});
    // front() on an empty list is undefined, so a default call stands in and the comparison fails
    // cleanly.
    EXPECT_EQ(dialogs_.calls().empty() ? DialogCall() : dialogs_.calls().front(),
              InputCall("New", "Input Name:", ""));
}

TEST_F(ProfileListView, ANewProfileIsTheSelectedVisibleRow) {
    TForm1& window = shownForm();
    for (int i = 1; i <= 20; ++i)
        Add(window, dialogs_, QStringLiteral("profile %1").arg(i), "a;b", "PKT1");
    QTreeWidget& list = *window.HostListView;
    QTreeWidgetItem* newest = list.topLevelItem(19);
    EXPECT_EQ(list.selectedItems(), QList<QTreeWidgetItem*>{newest});
    EXPECT_EQ(list.currentItem(), newest);
    // The whole rectangle must lie in the viewport, so a new row that is only partly scrolled into
    // view fails.
    EXPECT_TRUE(list.viewport()->rect().contains(list.visualItemRect(newest)));
    // The inputs keep what was typed, though the stored line reads differently.
    EXPECT_EQ(window.HostEdit->text(), "a;b");
    EXPECT_EQ(window.CommandEdit->text(), "PKT1");
}

// The two clicks use up the two answers in order: first the cancelled prompt, then the confirmed
// empty name.
TEST_F(ProfileListView, CancelledOrEmptyNameAddsNothing) {
    TForm1& window = form();
    dialogs_.cancelInput().confirmInput("");
    window.AddListBtn->click();
    window.AddListBtn->click();
    EXPECT_TRUE(window.Profiles().ProfileLines.empty());
    EXPECT_EQ(window.HostListView->topLevelItemCount(), 0);
}

TEST_F(ProfileListView, SelectingCopiesHostAndCommandByTheFirstTwoSeparators) {
    TForm1& window = shownForm();
    Add(window, dialogs_, "a;b", "h1", "PKT1;x");
    Add(window, dialogs_, "n", "ho;st", "PKT2");
    Add(window, dialogs_, "plain", "10.0.0.1", "PKU7;D5;T8");

    // The command is all that follows the second separator, with its own separators kept. Row 0 is
    // stored as "a;b;h1;PKT1;x", so the host is "b" and the command "h1;PKT1;x".
    const struct {
        int row;
        QString host;
        QString command;
    } cases[] = {
        {0, "b", "h1;PKT1;x"},
        {1, "ho", "st;PKT2"},
        {2, "10.0.0.1", "PKU7;D5;T8"},
    };
    for (const auto& c : cases) {
        ClickRow(*window.HostListView, c.row);
        EXPECT_EQ(window.HostEdit->text(), c.host) << c.row;
        EXPECT_EQ(window.CommandEdit->text(), c.command) << c.row;
    }
    // The mask is the check box's business, not the selection's.
    EXPECT_EQ(window.CommandEdit->echoMode(), QLineEdit::Password);
}

TEST_F(ProfileListView, MovingTheSelectionReportsTheOldEntryFirst) {
    TForm1& window = shownForm();
    Add(window, dialogs_, "one", "host1", "PKT1");
    Add(window, dialogs_, "two", "host2", "PKT2");
    ClickRow(*window.HostListView, 0);

    // Connected after the first click, so the list records just the edit and the move that follow.
    QStringList hosts;
    QObject::connect(window.HostEdit, &QLineEdit::textChanged,
                     [&](const QString& text) { hosts.append(text); });
    window.HostEdit->setText("typed");
    ClickRow(*window.HostListView, 1);
    // Leaving row 0 puts "host1" back over the typed text before row 1 writes "host2", so an edit
    // made in the field does not survive a move.
    EXPECT_EQ(hosts, (QStringList{"typed", "host1", "host2"}));
    EXPECT_EQ(window.CommandEdit->text(), "PKT2");
}

TEST_F(ProfileListView, ClickingTheEmptyAreaPutsTheEntryBack) {
    TForm1& window = shownForm();
    Add(window, dialogs_, "one", "host1", "PKT1");
    ClickRow(*window.HostListView, 0);
    window.HostEdit->setText("edited");
    window.CommandEdit->setText("edited too");

    ClickEmptyArea(*window.HostListView);
    EXPECT_TRUE(window.HostListView->selectedItems().isEmpty());
    EXPECT_EQ(window.HostEdit->text(), "host1");
    EXPECT_EQ(window.CommandEdit->text(), "PKT1");
}

TEST_F(ProfileListView, RemoveDeletesTheSelectedEntryAndNothingWithoutOne) {
    TForm1& window = shownForm();
    Add(window, dialogs_, "one", "host1", "PKT1");
    Add(window, dialogs_, "two", "host2", "PKT2");

    // Without this click the row that Add selected would be removed by the next line.
    ClickEmptyArea(*window.HostListView); // Add selected "two"
    window.RemoveBtn->click();
    EXPECT_EQ(window.Profiles().ProfileLines.size(), 2);

    ClickRow(*window.HostListView, 0);
    // An edit made before the removal shows that removing a row does not put its entry back,
    // unlike clicking the empty area.
    window.HostEdit->setText("kept");
    window.RemoveBtn->click();
    EXPECT_EQ(QtLines(window.Profiles().ProfileLines), QStringList{"two;host2;PKT2"});
    EXPECT_EQ(Rows(*window.HostListView), QStringList{"two|host2"});
    EXPECT_TRUE(window.HostListView->selectedItems().isEmpty());
    EXPECT_EQ(window.HostEdit->text(), "kept");

    ClickRow(*window.HostListView, 0);
    window.RemoveBtn->click();
    EXPECT_TRUE(window.Profiles().ProfileLines.empty());
    EXPECT_EQ(window.HostListView->topLevelItemCount(), 0);
}

TEST_F(ProfileListView, LinesFromAFileShowAsTheirSeparatorsSay) {
    // A line without separators gives an empty name and host, and one separator gives a name
    // alone.
    const QStringList lines = {"no separators at all", "only;", "name;host;" + kLongCommand,
                               "x;" + kLongCommand + ";" + kLongCommand};
    writeProfileFile(defaultPath(), lines, "pw");
    dialogs_.confirmMasked("pw");
    TForm1& window = form();
    window.FormCreate();
    window.show();
    // The clicks below rely on row positions, so wait until the window is on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(Rows(*window.HostListView), (QStringList{"|", "only|", "name|host", "x|" + kLongCommand}));

    ClickRow(*window.HostListView, 1);
    EXPECT_EQ(window.HostEdit->text(), "");
    EXPECT_EQ(window.CommandEdit->text(), "");
    ClickRow(*window.HostListView, 3);
    EXPECT_EQ(window.HostEdit->text(), kLongCommand);
    EXPECT_EQ(window.CommandEdit->text(), kLongCommand);
}

TEST_F(ProfileListView, EveryChangeIsSavedWhileAFileIsBound) {
    const QStringList lines = {"first;h1;" + kLongCommand, "second;h2;" + kLongCommand};
    writeProfileFile(defaultPath(), lines, "pw");
    dialogs_.confirmMasked("pw");
    TForm1& window = form();
    window.FormCreate();
    ASSERT_TRUE(window.Profiles().ProfileLoaded);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    Add(window, dialogs_, "third;x", "h3", kLongCommand);
    // Moves the selection off the row Add has just selected, so that "first" is the one removed.
    ClickRow(*window.HostListView, 0);
    window.RemoveBtn->click();
    const QStringList expected = {"second;h2;" + kLongCommand, "third;x;h3;" + kLongCommand};
    EXPECT_EQ(QtLines(window.Profiles().ProfileLines), expected);

    // What the file holds now is what the next start shows.
    ScriptedDialogs nextDialogs;
    // The second window asks for the password itself, so it gets its own answers. They are
    // declared before it and so outlive it, as the setup holds just a pointer to them.
    nextDialogs.confirmMasked("pw");
    TForm1Setup setup;
    setup.dialogs = &nextDialogs;
    setup.appDirectory = appDirectory();
    TForm1 next(setup);
    next.FormCreate();
    EXPECT_EQ(QtLines(next.Profiles().ProfileLines), expected);
    // "third;x" with host "h3" reads back as name "third" and host "x"; "h3" has become part of
    // the command.
    EXPECT_EQ(Rows(*next.HostListView), (QStringList{"second|h2", "third|x"}));
}

TEST_F(ProfileListView, AFailedSaveShowsTheErrorAndKeepsTheChange) {
    writeProfileFile(defaultPath(), {"first;h1;" + kLongCommand, "second;h2;" + kLongCommand}, "pw");
    dialogs_.confirmMasked("pw");
    TForm1& window = form();
    window.FormCreate();
    ASSERT_TRUE(window.Profiles().ProfileLoaded);
    // A folder where the file was: no write can replace it.
    ASSERT_TRUE(QFile::remove(defaultPath()));
    ASSERT_TRUE(QDir().mkdir(defaultPath()));

    dialogs_.confirmInput("third").pressButton(DialogButton::Ok);
    window.AddListBtn->click();
    // The three calls are the password prompt at start, the name prompt and the error box, which
    // is at index 2.
    ASSERT_EQ(dialogs_.calls().size(), 3);
    EXPECT_EQ(dialogs_.calls().at(2).kind, DialogKind::MessageDlg);
    EXPECT_EQ(dialogs_.calls().at(2).type, DialogType::Error);
    EXPECT_EQ(window.Profiles().ProfileLines.size(), 3);
    EXPECT_EQ(window.HostListView->topLevelItemCount(), 3);
}

} // namespace
} // namespace tarrowin::test
