// What a screen reader finds in the window: every control has a name, a description and a tooltip.
#include "app/LinkLabel.h"
#include "app/WindowTestSupport.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>

namespace tarrowin::test {
namespace {

// The fallback text matches none of the expected names, so a control without an interface fails
// the name check with a readable reason.
QString Accessible(QWidget* control, QAccessible::Text kind) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
    return face ? face->text(kind) : QStringLiteral("(no accessible interface)");
}

class AccessibleControls : public WindowTest {};

TEST_F(AccessibleControls, EveryControlHasANameADescriptionAndATooltip) {
    TForm1& window = form();
    const struct {
        QWidget* control;
        const char* name;
    } controls[] = {
        {window.HostEdit, "Host"},
        {window.CommandEdit, "Knock command"},
        {window.CheckBox1, "Mask the knock command"},
        {window.KnockBtn, "Knock"},
        {window.AddListBtn, "Add"},
        {window.LogBtn, "Log"},
        {window.RemoveBtn, "Remove"},
        {window.CheckBoxDelay, "Auto Delay 500ms"},
        {window.LinkLabel1, "Product web page"},
        {window.HostListView, "Saved profiles"},
        {window.LogMemo, "Log"},
    };
    // Collected for the sweep at the end, which asks whether a widget is in this list, not whether
    // it has a name: a new control that takes Tab focus must be added to the table. The bit test
    // there also catches StrongFocus and WheelFocus, which include TabFocus.
    QList<QWidget*> named;
    for (const auto& c : controls) {
        SCOPED_TRACE(c.name);
        named.append(c.control);
        EXPECT_EQ(Accessible(c.control, QAccessible::Name), QString::fromUtf8(c.name));
        EXPECT_FALSE(Accessible(c.control, QAccessible::Description).isEmpty());
        EXPECT_FALSE(c.control->toolTip().isEmpty());
    }
    // Nothing else that the keyboard reaches is left without a name.
    for (QWidget* widget : window.findChildren<QWidget*>())
        if ((widget->focusPolicy() & Qt::TabFocus) && !named.contains(widget))
            ADD_FAILURE() << "a control without a name: " << widget->metaObject()->className();
}

TEST_F(AccessibleControls, TheTwoLinesShowAPlaceholderWhileEmptyAndKeepTheirDesignTexts) {
    TForm1& window = form();
    EXPECT_EQ(window.HostEdit->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(window.CommandEdit->text(), QStringLiteral("PKT37215T37216T37217"));
    // Qt draws a placeholder only while the line is empty, so the design texts above hide it at
    // first.
    EXPECT_EQ(window.HostEdit->placeholderText(), QStringLiteral("Host name or address"));
    EXPECT_EQ(window.CommandEdit->placeholderText(),
              QStringLiteral("Knock command, such as PKT7000U7001T7002"));
    EXPECT_EQ(window.HostEdit->geometry(), QRect(3, 18, 473, 21));
    EXPECT_EQ(window.CommandEdit->geometry(), QRect(3, 49, 473, 21));
}

TEST_F(AccessibleControls, TheKnockButtonIsNamedStopWhileARunIsActive) {
    TForm1& window = shownForm();
    window.CommandEdit->setText(QStringLiteral("PKD60000"));
    // Set up before the first click so that no end of the run can be missed.
    QSignalSpy ended(&window, &TForm1::knockRunFinished);
    window.KnockBtnClick();
    EXPECT_EQ(Accessible(window.KnockBtn, QAccessible::Name), QStringLiteral("Stop"));
    EXPECT_EQ(window.KnockBtn->toolTip(), QStringLiteral("Stop the knock run"));
    // Keeps the two clicks further apart than a double click: with an interval of 400 ms it waits
    // 450. The run must still be active afterwards, or the second click would start a new one.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    window.KnockBtnClick();
    // wait() counts only signals that arrive while it runs, so the end of the run has to come
    // through the event loop after the click has returned.
    ASSERT_TRUE(ended.wait(10000));
    EXPECT_EQ(Accessible(window.KnockBtn, QAccessible::Name), QStringLiteral("Knock"));
}

} // namespace
} // namespace tarrowin::test
