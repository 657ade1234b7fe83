/*
 * Checks the main window against its design: the place, text, font and tab order of the controls,
 * how list and log pane share the height when the pane is toggled or the window resized, and how
 * the link behaves. Most tests work on a shown window, since visibility, focus and simulated
 * clicks depend on it. The recurring numbers fit together: the inputs take 97 pixels, the list
 * 150, one pixel stays free below, and the log pane adds 58.
 */
#include "app/LinkLabel.h"
#include "app/WindowTestSupport.h"
#include "support_qt/QtBridge.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTreeWidget>

namespace tarrowin::test {
namespace {

using MainWindowLayout = WindowTest;

TEST_F(MainWindowLayout, ControlsSitWhereTheDesignPutsThem) {
    TForm1& window = shownForm();
    EXPECT_EQ(window.windowTitle(), "Tarrowin Client");
    EXPECT_EQ(window.centralWidget()->size(), QSize(680, 248));

    const struct {
        const char* name;
        QWidget* control;
        QWidget* parent;
        // Positions are relative to the parent in the same row, so the controls in GroupBox1 count
        // from its corner and not from the window's.
        QRect geometry;
    } placements[] = {
        {"GroupBox1", window.GroupBox1, window.centralWidget(), {0, 0, 680, 97}},
        {"HostEdit", window.HostEdit, window.GroupBox1, {3, 18, 473, 21}},
        {"KnockBtn", window.KnockBtn, window.GroupBox1, {515, 18, 64, 25}},
        {"AddListBtn", window.AddListBtn, window.GroupBox1, {515, 50, 64, 25}},
        {"CheckBox1", window.CheckBox1, window.GroupBox1, {482, 50, 27, 17}},
        {"CommandEdit", window.CommandEdit, window.GroupBox1, {3, 49, 473, 21}},
        {"LogBtn", window.LogBtn, window.GroupBox1, {616, 19, 56, 23}},
        {"RemoveBtn", window.RemoveBtn, window.GroupBox1, {616, 50, 56, 23}},
        {"LinkLabel1", window.LinkLabel1, window.GroupBox1, {3, 75, 124, 19}},
        {"HostListView", window.HostListView, window.centralWidget(), {0, 97, 680, 150}},
    };
    for (const auto& placement : placements) {
        SCOPED_TRACE(placement.name);
        EXPECT_EQ(placement.control->parentWidget(), placement.parent);
        EXPECT_EQ(placement.control->geometry(), placement.geometry);
        EXPECT_TRUE(placement.control->isVisible());
    }
    // The delay switch keeps its designed place unless its caption needs more room: then it grows
    // to the left, in line with the inputs on its right.
    QCheckBox& delay = *window.CheckBoxDelay;
    EXPECT_EQ(delay.parentWidget(), window.GroupBox1);
    // Only the left edge moves. A caption that needs 120 pixels gives min(0, 106 - 120) = -14, so
    // the box starts at 356 and still ends at 476, where the edit lines end (3 + 473). One that
    // needs 90 gives 0 and changes nothing.
    EXPECT_EQ(delay.geometry(),
              QRect(370, 74, 106, 17).adjusted(std::min(0, 106 - delay.sizeHint().width()), 0, 0, 0));
    EXPECT_TRUE(delay.isVisible());
    EXPECT_EQ(window.LogMemo->parentWidget(), window.centralWidget());
    EXPECT_FALSE(window.LogMemo->isVisible());
    EXPECT_FALSE(window.MainMenu1->isVisible());
    EXPECT_TRUE(window.MainMenu1->actions().isEmpty());
    // The menu bar is empty and hidden but still installed, so it takes no height from the central
    // widget.
    EXPECT_EQ(window.menuBar(), window.MainMenu1);
}

TEST_F(MainWindowLayout, StartsWithTheDesignDefaults) {
    TForm1& window = form();
    EXPECT_EQ(window.HostEdit->text(), "127.0.0.1");
    EXPECT_EQ(window.CommandEdit->text(), "PKT37215T37216T37217");
    // The default command has 20 characters, PK and three times a T with five digits, and each is
    // shown as one asterisk.
    EXPECT_EQ(window.CommandEdit->displayText(), QString(20, QLatin1Char('*')));
    EXPECT_TRUE(window.CheckBox1->isChecked());
    EXPECT_TRUE(window.CheckBox1->text().isEmpty());
    EXPECT_TRUE(window.CheckBoxDelay->isChecked());
    EXPECT_EQ(window.CheckBoxDelay->text(), "Auto Delay 500ms");
    EXPECT_EQ(window.KnockBtn->text(), "Knock");
    EXPECT_EQ(window.AddListBtn->text(), "Add");
    EXPECT_EQ(window.LogBtn->text(), "Log");
    EXPECT_EQ(window.RemoveBtn->text(), "Remove");
    EXPECT_TRUE(window.GroupBox1->title().isEmpty());
    EXPECT_TRUE(window.LogMemo->isReadOnly());
    EXPECT_TRUE(window.LogMemo->toPlainText().isEmpty());
    EXPECT_EQ(window.LogMemo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    EXPECT_EQ(window.font().pixelSize(), 11);
    EXPECT_EQ(window.HostEdit->font().pixelSize(), 11);
    EXPECT_EQ(window.LogMemo->font().pixelSize(), 11);
    // families() returns the names asked for, not the font the system found, so this holds on
    // machines without these fonts.
    EXPECT_EQ(window.font().families().value(0), "Tahoma");
    EXPECT_EQ(window.LogMemo->font().families().value(0), "Trebuchet MS");
}

TEST_F(MainWindowLayout, HostAndCommandLinesShareOneFont) {
    TForm1& window = shownForm();
    window.CheckBox1->click(); // the command in clear, to compare like with like
    for (QWidget* control : std::initializer_list<QWidget*>{window.CommandEdit, window.CheckBoxDelay}) {
        SCOPED_TRACE(control->metaObject()->className());
        // QFontInfo describes the font really in use. A substitute chosen for one control and not
        // for the other would show here, though the requested names agree.
        EXPECT_EQ(QFontInfo(control->font()).family(), QFontInfo(window.HostEdit->font()).family());
        EXPECT_EQ(QFontInfo(control->font()).pixelSize(), QFontInfo(window.HostEdit->font()).pixelSize());
        EXPECT_EQ(control->fontMetrics().horizontalAdvance("PKT37215T37216T37217"),
                  window.HostEdit->fontMetrics().horizontalAdvance("PKT37215T37216T37217"));
    }
}

TEST_F(MainWindowLayout, ProfileListIsATwoColumnReportWithWholeRowSelection) {
    QTreeWidget& list = *form().HostListView;
    ASSERT_EQ(list.columnCount(), 2);
    EXPECT_EQ(list.headerItem()->text(0), "Name");
    EXPECT_EQ(list.headerItem()->text(1), "Host");
    EXPECT_FALSE(list.isHeaderHidden());
    EXPECT_FALSE(list.rootIsDecorated());
    EXPECT_EQ(list.selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(list.selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(list.editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(list.topLevelItemCount(), 0);
}

TEST_F(MainWindowLayout, TabOrderFollowsTheDesignAndFocusStartsInTheHost) {
    TForm1& window = shownForm();
    // Qt gives the keyboard focus to a widget only in the active window.
    window.activateWindow();
    EXPECT_EQ(QApplication::focusWidget(), window.HostEdit);

    const QList<QWidget*> expected = {window.LogMemo,    window.HostEdit,    window.KnockBtn,
                                      window.AddListBtn, window.CheckBox1,   window.CommandEdit,
                                      window.LogBtn,     window.RemoveBtn,   window.CheckBoxDelay,
                                      window.LinkLabel1, window.HostListView};
    // The focus chain also holds inner widgets (scroll bars, the group box): keep the controls.
    QList<QWidget*> chain;
    // The focus chain is a ring, so the walk ends when it is back at its start. Starting from
    // LogMemo puts the result in the same order as the expected list, without rotating it.
    QWidget* widget = window.LogMemo;
    do {
        if (expected.contains(widget))
            chain.append(widget);
        widget = widget->nextInFocusChain();
    } while (widget != window.LogMemo);
    EXPECT_EQ(chain, expected);

    // Tab walks every visible control, the link included, and skips the hidden log pane.
    QList<QWidget*> walked = {QApplication::focusWidget()};
    // Of the 11 controls the hidden pane is skipped, which leaves 10. Ten presses of Tab visit the
    // other nine and return to the host line, so the walk has 11 entries and its last equals its
    // first.
    for (int i = 0; i < expected.size() - 1; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        walked.append(QApplication::focusWidget());
    }
    EXPECT_EQ(walked, expected.mid(1) + expected.mid(1, 1));
}

TEST_F(MainWindowLayout, TheListShowsTheFocusWithoutSelectingAnything) {
    TForm1& window = shownForm();
    window.activateWindow();
    // Each press of Add asks for a name, so two answers are queued for the two profiles.
    dialogs_.confirmInput("one").confirmInput("two");
    window.AddListBtn->click();
    window.AddListBtn->click();
    window.RefreshHostList(); // nothing selected, nothing current
    // Selecting a profile copies its host into this line, so the typed text works as a marker: it
    // survives only if the focus arrives without selecting a row.
    window.HostEdit->setText("typed");
    window.LinkLabel1->setFocus();
    QTest::keyClick(window.LinkLabel1, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), window.HostListView);
    EXPECT_EQ(window.HostListView->currentItem(), window.HostListView->topLevelItem(0));
    EXPECT_TRUE(window.HostListView->selectedItems().isEmpty());
    EXPECT_EQ(window.HostEdit->text(), "typed");
    // The first arrow selects the marked row; the next one moves on.
    QTest::keyClick(window.HostListView, Qt::Key_Down);
    EXPECT_EQ(window.HostListView->selectedItems(), QList{window.HostListView->topLevelItem(0)});
    // The marker is replaced by the host saved with the profile, which shows that the arrow key
    // made a real selection.
    EXPECT_EQ(window.HostEdit->text(), "127.0.0.1");
    QTest::keyClick(window.HostListView, Qt::Key_Down);
    EXPECT_EQ(window.HostListView->selectedItems(), QList{window.HostListView->topLevelItem(1)});
}

TEST_F(MainWindowLayout, LogButtonShowsAndHidesThePaneByItsHeight) {
    TForm1& window = shownForm();
    const int startHeight = window.height();

    QTest::mouseClick(window.LogBtn, Qt::LeftButton);
    EXPECT_TRUE(window.LogMemo->isVisible());
    EXPECT_EQ(window.height(), startHeight + 58);
    // The pane starts where the list ends, 97 + 150 = 247, and the window grows by exactly its
    // height, so the list below keeps its size.
    EXPECT_EQ(window.LogMemo->geometry(), QRect(0, 247, 680, 58));
    EXPECT_EQ(window.HostListView->geometry(), QRect(0, 97, 680, 150));

    QTest::mouseClick(window.LogBtn, Qt::LeftButton);
    EXPECT_FALSE(window.LogMemo->isVisible());
    EXPECT_EQ(window.height(), startHeight);
}

TEST_F(MainWindowLayout, LogButtonAddsItsHeightToWhateverSizeTheUserChose) {
    TForm1& window = shownForm();
    window.resize(800, 400);
    ASSERT_EQ(window.height(), 400);
    // The inputs keep their place; the list takes the room.
    EXPECT_EQ(window.GroupBox1->geometry(), QRect(0, 0, 800, 97));
    EXPECT_EQ(window.KnockBtn->geometry(), QRect(515, 18, 64, 25));
    // The list gets what is left of 400 after the 97 pixels of inputs and the free pixel: 302.
    EXPECT_EQ(window.HostListView->geometry(), QRect(0, 97, 800, 302));

    window.LogBtn->click();
    EXPECT_EQ(window.height(), 458);
    EXPECT_EQ(window.width(), 800);
    // List and pane share the room beyond their designed 150 and 58 pixels, 150 to 58.
    EXPECT_EQ(window.GroupBox1->geometry(), QRect(0, 0, 800, 97));
    // Of 458 pixels, 360 remain for both, 152 more than the designed 208. The list gets 150/208 of
    // the surplus, about 110, and the pane the other 42: 150 + 110 = 260 and 58 + 42 = 100.
    EXPECT_EQ(window.HostListView->geometry(), QRect(0, 97, 800, 260));
    EXPECT_EQ(window.LogMemo->geometry(), QRect(0, 357, 800, 100));
    window.LogBtn->click();
    EXPECT_EQ(window.height(), 400);
    EXPECT_EQ(window.HostListView->geometry(), QRect(0, 97, 800, 302));
}

// Every control lies inside the window's client area, the list with its whole header.
void ExpectEveryControlVisible(TForm1& window) {
    const QRect client = window.centralWidget()->rect();
    for (QWidget* control : std::initializer_list<QWidget*>{
             window.HostEdit, window.KnockBtn, window.AddListBtn, window.CheckBox1, window.CommandEdit,
             window.LogBtn, window.RemoveBtn, window.CheckBoxDelay, window.LinkLabel1}) {
        SCOPED_TRACE(control->metaObject()->className());
        // Geometry is given in the parent's coordinates, so these controls are compared with the
        // group box and the larger parts with the central widget.
        EXPECT_TRUE(window.GroupBox1->rect().contains(control->geometry()));
    }
    EXPECT_TRUE(client.contains(window.GroupBox1->geometry()));
    EXPECT_TRUE(client.contains(window.HostListView->geometry()));
    // The frame takes room at the top and at the bottom, hence twice its width; with less height
    // the header would be cut.
    EXPECT_GE(window.HostListView->height(),
              window.HostListView->header()->height() + 2 * window.HostListView->frameWidth());
    if (window.LogMemo->isVisible()) {
        EXPECT_TRUE(client.contains(window.LogMemo->geometry()));
        EXPECT_GE(window.LogMemo->height(), 58);
    }
}

TEST_F(MainWindowLayout, TheWindowShrinksNoFurtherThanItsControlsNeed) {
    TForm1& window = shownForm();
    window.resize(240, 60);
    // The requested 240 by 60 is below the minimum in both directions, so Qt raises it to the
    // minimum size.
    EXPECT_EQ(window.size(), window.minimumSize());
    EXPECT_EQ(window.width(), 680);
    ExpectEveryControlVisible(window);
}

TEST_F(MainWindowLayout, LogFromAShrunkenWindowNeverGoesBelowTheMinimum) {
    TForm1& window = shownForm();
    const int hiddenMinimum = window.minimumHeight();
    window.LogBtn->click();
    // The minimum has to follow the pane. If it stayed the same, a window shrunk with the pane
    // open could squeeze the pane or the list out of view.
    EXPECT_EQ(window.minimumHeight(), hiddenMinimum + 58);

    // Shown, then shrunk back to the designed size: hiding takes 58 pixels and the list the rest.
    window.resize(680, 248);
    window.LogBtn->click();
    // 248 - 58 = 190, and the list keeps 190 - 97 - 1 = 92 pixels.
    EXPECT_EQ(window.height(), 190);
    EXPECT_EQ(window.HostListView->geometry(), QRect(0, 97, 680, 92));
    ExpectEveryControlVisible(window);

    // Shrunk as far as it goes, either way.
    window.resize(680, 1);
    EXPECT_EQ(window.height(), hiddenMinimum);
    window.LogBtn->click();
    EXPECT_EQ(window.height(), hiddenMinimum + 58);
    ExpectEveryControlVisible(window);
    window.resize(680, 1);
    window.LogBtn->click();
    EXPECT_EQ(window.height(), hiddenMinimum);
    ExpectEveryControlVisible(window);
}

TEST_F(MainWindowLayout, LogKeepsAMaximisedWindowMaximised) {
    TForm1& window = form();
    window.showMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // A window manager may apply the maximised size after the window is exposed. Without this wait
    // the test could store the normal size and compare the wrong values.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.size() != QSize(680, 248); }));
    const QSize maximised = window.size();

    window.LogBtn->click();
    EXPECT_TRUE(window.isMaximized());
    // A maximised window cannot grow, so the room for the pane has to come from the list.
    EXPECT_EQ(window.size(), maximised);
    ExpectEveryControlVisible(window);
    // The bottom of a QRect is its last row inside, so minus one leaves the single free pixel
    // below the pane.
    EXPECT_EQ(window.LogMemo->geometry().bottom(), window.centralWidget()->rect().bottom() - 1);

    window.LogBtn->click();
    EXPECT_TRUE(window.isMaximized());
    EXPECT_EQ(window.size(), maximised);
    EXPECT_EQ(window.HostListView->geometry().bottom(), window.centralWidget()->rect().bottom() - 1);
}

TEST_F(MainWindowLayout, PaneShowsLinesWrittenWhileHidden) {
    TForm1& window = form();
    window.AppendLog("first");
    // A carriage return with a line feed counts as one break and a lone carriage return as one
    // too, so three calls give five lines with no empty one between.
    window.AppendLog("Socket Error # 11001\r\nHost not found.");
    window.AppendLog("lone\rbreak");
    window.LogBtn->click();
    EXPECT_EQ(LogLines(window),
              (QStringList{"first", "Socket Error # 11001", "Host not found.", "lone", "break"}));
}

TEST_F(MainWindowLayout, PaneFollowsNewLinesUnlessTheUserScrolledUpAndScrollsByKeyboard) {
    TForm1& window = shownForm();
    window.LogBtn->click();
    QScrollBar& bar = *window.LogMemo->verticalScrollBar();
    for (int i = 1; i <= 20; ++i)
        window.AppendLog(QStringLiteral("line %1").arg(i));
    // The checks below need more text than fits. Without a scroll range, value and maximum would
    // both be 0 and agree whatever the pane did.
    ASSERT_GT(bar.maximum(), 0);
    EXPECT_EQ(bar.value(), bar.maximum());

    // The pane takes the focus, and the keyboard scrolls it up to read: new lines leave it there.
    window.LogMemo->setFocus();
    EXPECT_TRUE(window.LogMemo->hasFocus());
    QTest::keyClick(window.LogMemo, Qt::Key_PageUp);
    const int reading = bar.value();
    EXPECT_LT(reading, bar.maximum());
    window.AppendLog("line 21");
    EXPECT_EQ(bar.value(), reading);

    // Back at the bottom, it follows again.
    QTest::keyClick(window.LogMemo, Qt::Key_End);
    EXPECT_EQ(bar.value(), bar.maximum());
    window.AppendLog("line 22");
    EXPECT_EQ(bar.value(), bar.maximum());
}

TEST_F(MainWindowLayout, MaskCheckBoxMasksAndUnmasksWithoutTouchingTheText) {
    TForm1& window = form();
    window.show();
    const QString command = window.CommandEdit->text();

    QTest::mouseClick(window.CheckBox1, Qt::LeftButton);
    EXPECT_FALSE(window.CheckBox1->isChecked());
    EXPECT_EQ(window.CommandEdit->displayText(), command);

    QTest::mouseClick(window.CheckBox1, Qt::LeftButton);
    EXPECT_TRUE(window.CheckBox1->isChecked());
    // Masking changes only what is displayed: one asterisk for each character, while text() still
    // returns the command that a knock or a saved profile uses.
    EXPECT_EQ(window.CommandEdit->displayText(), QString(command.size(), QLatin1Char('*')));
    EXPECT_EQ(window.CommandEdit->text(), command);
}

// QDesktopServices calls its handler by slot name through the meta-object, so the class needs
// Q_OBJECT and a real slot. Being declared in a source file, it also needs the generated moc file
// included at the end.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};

TEST_F(MainWindowLayout, LinkShowsTheAddressWithoutSchemeAndOpensItOnAnyClick) {
    TForm1& window = shownForm();
    const QString address = QStringLiteral(TARROWIN_WEB_PAGE);
    // The label holds markup, so the visible address is looked for between ">" and "<"; the full
    // address may still stand in the link's target.
    EXPECT_TRUE(window.LinkLabel1->text().contains(">" + AddressWithoutScheme(address) + "<"));
    EXPECT_FALSE(window.LinkLabel1->text().contains("://" + AddressWithoutScheme(address) + "<"));
    EXPECT_EQ(window.LinkLabel1->cursor().shape(), Qt::PointingHandCursor);

    UrlCatcher catcher;
    const QString scheme = QUrl(address).scheme();
    QDesktopServices::setUrlHandler(scheme, &catcher, "open");
    // The point lies near the lower right corner of the 124 by 19 label, so the click counts even
    // beside the text.
    QTest::mouseClick(window.LinkLabel1, Qt::LeftButton, {}, QPoint(120, 17));
    // The handler is registered for the whole process and points to a local object, so it is
    // removed before that object is destroyed.
    QDesktopServices::unsetUrlHandler(scheme);
    EXPECT_EQ(catcher.opened, QList<QUrl>{QUrl(address)});
}

TEST_F(MainWindowLayout, TheLinkOpensOnEnterAndSaysSoWhenNoBrowserCanBeOpened) {
    TForm1& window = shownForm();
    const QString address = QStringLiteral(TARROWIN_WEB_PAGE);
    const QString scheme = QUrl(address).scheme();
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(scheme, &catcher, "open");
    QTest::keyClick(window.LinkLabel1, Qt::Key_Return);
    EXPECT_EQ(catcher.opened, QList<QUrl>{QUrl(address)});

    // A handler that cannot take the address stands for a system without a web browser.
    QDesktopServices::setUrlHandler(scheme, &catcher, "noSuchMethod");
    dialogs_.pressButton(DialogButton::Ok);
    window.LinkLabel1Click();
    QDesktopServices::unsetUrlHandler(scheme);
    EXPECT_EQ(dialogs_.calls(),
              std::vector<DialogCall>{MessageCall("Could not open " + address + " in a web browser.",
                                                  DialogType::Error, {DialogButton::Ok}, DialogButton::Ok)});
}

TEST(AddressWithoutScheme, DropsOnlyTheScheme) {
    EXPECT_EQ(AddressWithoutScheme("https://tarrowin.example/"), "tarrowin.example/");
    // The cut is made at the first "://" only, so a later one in the path stays; text without one
    // comes back unchanged.
    EXPECT_EQ(AddressWithoutScheme("http://host/a://b"), "host/a://b");
    EXPECT_EQ(AddressWithoutScheme("host.example"), "host.example");
}

} // namespace
} // namespace tarrowin::test

#include "MainWindowLayoutTest.moc"
