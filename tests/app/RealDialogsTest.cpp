/*
 * Opens the real Qt boxes of QtUserDialogs and answers them with simulated keys and clicks. Each
 * dialog call blocks until its box closes, so a test first arms WhenShown, whose timer fires
 * inside the box's own event loop, runs the checks there and closes it. Once the call returns, the
 * test checks the answer and the value handed back. One test connects the same dialogs to a TForm1
 * and a password-protected profile file to follow a wrong password through startup.
 */
#include "app/QtUserDialogs.h"
#include "app/WindowTestSupport.h"
#include "support/ProfileFiles.h"
#include "support_qt/QtBridge.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include <sys/prctl.h>

namespace tarrowin::test {
namespace {

// Runs check on the next modal dialog as soon as it is on screen; check closes it.
template <typename Dialog> void WhenShown(std::function<void(Dialog&)> check) {
    // The clock and the timer live on the heap because this function returns before the dialog
    // opens. The handler frees both after its single run.
    auto* waited = new QElapsedTimer;
    waited->start();
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, waited, check] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        // A modal widget of another type casts to null as well, so a poll armed for a message box
        // waits while an input dialog is open.
        if (dialog == nullptr || !dialog->isVisible()) {
            // Keeps polling for up to 10 seconds from the moment it was armed, then reports a
            // failure and stops.
            if (waited->elapsed() < 10000)
                return;
            ADD_FAILURE() << "no dialog appeared";
        } else {
            // An ASSERT inside check leaves only that lambda, so control comes back here with the
            // dialog perhaps still open.
            check(*dialog);
            // A failed check must not leave the test waiting on an open dialog.
            if (dialog->isVisible())
                dialog->reject();
        }
        poll->stop();
        // The timer is still emitting its signal here, so it is deleted later from the event loop
        // and not on the spot.
        poll->deleteLater();
        delete waited;
    });
    poll->start();
}

// The text must match exactly, so a label with a mnemonic such as "&OK" is not found. Returns null
// when no button matches.
QPushButton* ButtonWithText(QDialog& dialog, const QString& text) {
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
        if (button->text() == text)
            return button;
    return nullptr;
}

class RealDialogs : public ::testing::Test {
protected:
    RealDialogs() { TestApplication(); }
    QtUserDialogs dialogs_{"Tarrowin"};
};

TEST_F(RealDialogs, MaskedPromptNeverShowsItsValueAndReturnsTheRealText) {
    SecretText value("s3cret;pw");
    WhenShown<QInputDialog>([](QInputDialog& dialog) {
        QLineEdit* field = dialog.findChild<QLineEdit*>();
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(dialog.windowTitle(), "Enter Password");
        EXPECT_EQ(dialog.labelText(), "Password:");
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        // displayText is what the field draws and text is what it holds: nine characters, nine
        // asterisks.
        EXPECT_EQ(field->displayText(), "*********");
        EXPECT_EQ(field->text(), "s3cret;pw");
        // The whole value is selected from 0 for 9 characters, so the first key typed replaces it.
        EXPECT_EQ(field->selectionStart(), 0);
        EXPECT_EQ(field->selectionLength(), 9);
        EXPECT_EQ(field->maxLength(), 255);
        QPushButton* ok = ButtonWithText(dialog, "OK");
        ASSERT_NE(ok, nullptr);
        EXPECT_TRUE(ok->isDefault());
        EXPECT_NE(ButtonWithText(dialog, "Cancel"), nullptr);
        // No label of the dialog shows the value either.
        for (const QLabel* label : dialog.findChildren<QLabel*>())
            EXPECT_FALSE(label->text().contains("s3cret"));
        // Return presses the default button, which is OK, and closes the dialog with the value
        // unchanged.
        QTest::keyClick(field, Qt::Key_Return);
    });
    EXPECT_TRUE(dialogs_.maskedPrompt(u"Enter Password", u"Password:", value));
    EXPECT_EQ(value, u"s3cret;pw");
}

// The dumpable flag belongs to the whole process, so it is set to 1 first; an earlier password
// prompt in the same run would have left it at 0. It must drop before the user can type, and stay
// at 0 after the prompt closes, even when cancelled.
TEST_F(RealDialogs, FromTheFirstPasswordPromptOnTheProcessIsNotDumpable) {
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    std::u16string name;
    WhenShown<QInputDialog>([](QInputDialog& dialog) { dialog.reject(); });
    dialogs_.inputQuery(u"New", u"Input Name:", name);
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1) << "a name prompt holds no secret";

    SecretText password;
    WhenShown<QInputDialog>([](QInputDialog& dialog) {
        EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0) << "while the password is typed";
        dialog.reject();
    });
    dialogs_.maskedPrompt(u"Enter Password", u"Password:", password);
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
}

TEST_F(RealDialogs, TypingReplacesTheSelectedValueAndStaysMasked) {
    SecretText value("old");
    WhenShown<QInputDialog>([](QInputDialog& dialog) {
        QLineEdit* field = dialog.findChild<QLineEdit*>();
        // The field is not cleared first: the keys replace "old" only because the prompt opens
        // with its value selected. The seven asterisks include one for the blank.
        QTest::keyClicks(field, "new one");
        EXPECT_EQ(field->displayText(), "*******");
        ButtonWithText(dialog, "OK")->click();
    });
    EXPECT_TRUE(dialogs_.maskedPrompt(u"Confirm Password", u"Confirm Password", value));
    EXPECT_EQ(value, u"new one");
}

TEST_F(RealDialogs, PlainPromptShowsItsTextAndKeepsTheValueOnCancelOrEscape) {
    std::u16string value = u"knock";
    WhenShown<QInputDialog>([](QInputDialog& dialog) {
        QLineEdit* field = dialog.findChild<QLineEdit*>();
        EXPECT_EQ(field->echoMode(), QLineEdit::Normal);
        EXPECT_EQ(field->displayText(), "knock");
        EXPECT_EQ(dialog.windowTitle(), "New File");
        // Types something before cancelling, so that there is a change for Cancel to discard.
        QTest::keyClicks(field, "typed");
        ButtonWithText(dialog, "Cancel")->click();
    });
    EXPECT_FALSE(
        dialogs_.inputQuery(u"New File", u"File defaults already exists. Enter a new file name.", value));
    EXPECT_EQ(value, u"knock");

    // The same variable goes through a second prompt, so it has to survive both ways of giving up.
    WhenShown<QInputDialog>([](QInputDialog& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); });
    EXPECT_FALSE(dialogs_.inputQuery(u"New", u"Input Name:", value));
    EXPECT_EQ(value, u"knock");
}

// Of the 300 keys the first 255 are kept and the other 45 dropped, while the prompt can still be
// confirmed. Enter here is the keypad key, which must confirm just as Return does.
TEST_F(RealDialogs, PromptAcceptsAtMost255Characters) {
    std::u16string value;
    WhenShown<QInputDialog>([](QInputDialog& dialog) {
        QTest::keyClicks(dialog.findChild<QLineEdit*>(), QString(300, QLatin1Char('n')));
        QTest::keyClick(dialog.findChild<QLineEdit*>(), Qt::Key_Enter);
    });
    EXPECT_TRUE(dialogs_.inputQuery(u"New", u"Input Name:", value));
    EXPECT_EQ(value, std::u16string(255, u'n'));
}

// A prompt's field keeps one line, however the text arrives: its value never holds a break.
TEST_F(RealDialogs, PromptsKeepOnlyTheTextBeforeALineBreak) {
    // The text is cut at the first line feed, carriage return or NUL, so "a\r\nb" keeps just "a".
    // The NUL case passes its length of 3, since the literal would otherwise end at the NUL.
    const struct {
        QString pasted;
        QString kept;
    } cases[] = {{"h\n", "h"}, {"a\r\nb", "a"}, {"a\rb", "a"}, {QString::fromLatin1("a\0b", 3), "a"}};
    for (const auto& c : cases) {
        for (bool masked : {false, true}) {
            SCOPED_TRACE(c.pasted.toStdString());
            // A pre-filled value is cut too.
            std::u16string value = c.pasted.toStdU16String();
            SecretText secret(c.pasted.toStdU16String());
            // Capturing the case by reference is sound because the dialog opens and closes within
            // this pass of the loop.
            WhenShown<QInputDialog>([&c](QInputDialog& dialog) {
                QLineEdit* field = dialog.findChild<QLineEdit*>();
                ASSERT_NE(field, nullptr);
                EXPECT_EQ(field->text(), c.kept);
                // Emptied first, so that the text checked next comes from the paste alone and not
                // from the pre-filled value.
                field->clear();
                QApplication::clipboard()->setText(c.pasted);
                field->paste();
                EXPECT_EQ(field->text(), c.kept);
                QTest::keyClick(field, Qt::Key_Return);
            });
            const bool confirmed = masked ? dialogs_.maskedPrompt(u"Enter Password", u"Password:", secret)
                                          : dialogs_.inputQuery(u"New", u"Input Name:", value);
            EXPECT_TRUE(confirmed);
            // Each pass opens just one of the two prompts, so only the value given to that one is
            // compared.
            EXPECT_TRUE(masked ? secret == c.kept.toStdU16String() : value == c.kept.toStdU16String());
        }
    }
}

TEST_F(RealDialogs, MessageDialogHasTheTypesIconTheButtonsAndTheDefault) {
    WhenShown<QMessageBox>([](QMessageBox& box) {
        EXPECT_EQ(box.icon(), QMessageBox::Warning);
        EXPECT_EQ(box.windowTitle(), "Warning");
        // The caller's "\r\n" arrives in the box as a single "\n".
        EXPECT_EQ(box.text(), "Incorrect password.\nRetry");
        EXPECT_EQ(box.standardButtons(), QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Retry);
        EXPECT_EQ(box.defaultButton(), box.button(QMessageBox::Retry));
        // Return is sent to the box and not to a button, so the answer shows which button is the
        // default.
        QTest::keyClick(&box, Qt::Key_Return);
    });
    EXPECT_EQ(dialogs_.messageDlg(u"Incorrect password.\r\nRetry", DialogType::Warning,
                                  {DialogButton::Ok, DialogButton::Cancel, DialogButton::Retry},
                                  DialogButton::Retry),
              DialogButton::Retry);

    WhenShown<QMessageBox>([](QMessageBox& box) {
        EXPECT_EQ(box.icon(), QMessageBox::Question);
        EXPECT_EQ(box.defaultButton(), box.button(QMessageBox::Yes));
        // Clicking the button that is not the default proves that the answer follows the click.
        box.button(QMessageBox::No)->click();
    });
    EXPECT_EQ(dialogs_.messageDlg(u"Save?", DialogType::Confirmation, {DialogButton::Yes, DialogButton::No},
                                  DialogButton::Yes),
              DialogButton::No);

    WhenShown<QMessageBox>([](QMessageBox& box) {
        EXPECT_EQ(box.icon(), QMessageBox::Critical);
        box.button(QMessageBox::Ok)->click();
    });
    EXPECT_EQ(dialogs_.messageDlg(u"Mismatch", DialogType::Error, {DialogButton::Ok}, DialogButton::Ok),
              DialogButton::Ok);
}

// Esc must give None even where Cancel is among the buttons; a plain QMessageBox would answer
// Cancel there. This lets callers tell a box that was closed from a button that was chosen.
TEST_F(RealDialogs, EscapeInABoxOfSeveralChoicesAnswersNoneOfThem) {
    const QList<std::vector<DialogButton>> choices = {
        {DialogButton::Ok, DialogButton::Cancel, DialogButton::Retry},
        {DialogButton::Yes, DialogButton::No},
    };
    for (const std::vector<DialogButton>& buttons : choices) {
        WhenShown<QMessageBox>([](QMessageBox& box) { QTest::keyClick(box.focusWidget(), Qt::Key_Escape); });
        EXPECT_EQ(dialogs_.messageDlg(u"Choose", DialogType::Warning, buttons, buttons.back()),
                  DialogButton::None);
    }
    // A box with one button is only acknowledged: Esc presses it.
    WhenShown<QMessageBox>([](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); });
    EXPECT_EQ(dialogs_.messageDlg(u"Mismatch", DialogType::Error, {DialogButton::Ok}, DialogButton::Ok),
              DialogButton::Ok);
}

TEST_F(RealDialogs, EscapeAtTheWrongPasswordWarningStartsWithAnEmptyList) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString appDirectory = folder.path() + "/";
    // A real file under a known password, so that the wrong one typed below fails in the actual
    // unlocking and not in a script.
    MakeProfileFile(appDirectory + "knock.klf",
                    {"office;gate.example;PKT7000U7001D200T7002T7003T7004T7005T7006",
                     "lab;10.1.2.3;PKU9000T9001T9002T9003T9004T9005T9006T9007"},
                    "secret");
    TForm1Setup setup;
    setup.dialogs = &dialogs_;
    setup.appDirectory = appDirectory;
    TForm1 window(setup);

    // Both polls are armed before FormCreate, which opens the two dialogs one after the other
    // without returning in between. Each waits for its own dialog type, so they cannot take each
    // other's box.
    WhenShown<QInputDialog>([](QInputDialog& dialog) {
        QTest::keyClicks(dialog.findChild<QLineEdit*>(), "wrong");
        QTest::keyClick(dialog.findChild<QLineEdit*>(), Qt::Key_Return);
    });
    // Stays false if the box never appears or carries another icon, and either way the check after
    // FormCreate fails.
    bool warned = false;
    WhenShown<QMessageBox>([&warned](QMessageBox& box) {
        warned = box.icon() == QMessageBox::Warning;
        QTest::keyClick(box.focusWidget(), Qt::Key_Escape);
    });
    window.FormCreate();
    EXPECT_TRUE(warned);
    // Esc at the warning neither asks to exit nor binds the file: the window goes on with no rows.
    EXPECT_FALSE(window.ExitRequested());
    EXPECT_FALSE(window.Profiles().ProfileLoaded);
    EXPECT_EQ(window.HostListView->topLevelItemCount(), 0);
}

// What a title bar needs beside the title's text, at the least: a close, a minimise and a
// maximise button, each about a line of the font wide.
int LeastWidthForTitle(const QString& title) {
    // Measured in bold, so that a title bar drawing bold text still has room. A title 100 pixels
    // wide in a font 16 high needs 100 + 3 * 16 = 148.
    QFont font = QApplication::font();
    font.setBold(true);
    const QFontMetrics metrics(font);
    return metrics.horizontalAdvance(title) + 3 * metrics.height();
}

// The messages "OK" and "?" are shorter than their titles, so the width has to come from the title
// and not from the content.
TEST_F(RealDialogs, EveryBoxIsWideEnoughForItsWholeTitle) {
    SecretText value("pw");
    WhenShown<QInputDialog>([](QInputDialog& dialog) {
        EXPECT_GE(dialog.width(), LeastWidthForTitle("Enter Password"));
        EXPECT_EQ(dialog.findChild<QLineEdit*>()->displayText(), "**");
        dialog.reject();
    });
    dialogs_.maskedPrompt(u"Enter Password", u"Password:", value);
    WhenShown<QInputDialog>([](QInputDialog& dialog) {
        EXPECT_GE(dialog.width(), LeastWidthForTitle("Confirm Password"));
        dialog.reject();
    });
    dialogs_.maskedPrompt(u"Confirm Password", u"Confirm Password", value);
    WhenShown<QMessageBox>([](QMessageBox& box) {
        EXPECT_GE(box.width(), LeastWidthForTitle("Tarrowin"));
        box.button(QMessageBox::Ok)->click();
    });
    dialogs_.showMessage(u"OK");
    WhenShown<QMessageBox>([](QMessageBox& box) {
        EXPECT_GE(box.width(), LeastWidthForTitle("Confirm"));
        box.button(QMessageBox::Yes)->click();
    });
    dialogs_.messageDlg(u"?", DialogType::Confirmation, {DialogButton::Yes, DialogButton::No},
                        DialogButton::Yes);
}

// Both boxes show the title given to the constructor, where messageDlg shows one that follows from
// the type, such as "Warning". They differ in the icon: none for a message, the critical one for
// an error.
TEST_F(RealDialogs, PlainMessageAndErrorBoxCarryTheApplicationTitle) {
    WhenShown<QMessageBox>([](QMessageBox& box) {
        EXPECT_EQ(box.windowTitle(), "Tarrowin");
        EXPECT_EQ(box.icon(), QMessageBox::NoIcon);
        EXPECT_EQ(box.text(), "Host not found");
        EXPECT_EQ(box.standardButtons(), QMessageBox::Ok);
        box.button(QMessageBox::Ok)->click();
    });
    dialogs_.showMessage(u"Host not found");

    WhenShown<QMessageBox>([](QMessageBox& box) {
        EXPECT_EQ(box.windowTitle(), "Tarrowin");
        EXPECT_EQ(box.icon(), QMessageBox::Critical);
        EXPECT_EQ(box.text(), "'' is not a valid integer value.");
        EXPECT_EQ(box.standardButtons(), QMessageBox::Ok);
        // With a single button, Esc is enough to acknowledge and close the box.
        QTest::keyClick(&box, Qt::Key_Escape);
    });
    dialogs_.showError(u"'' is not a valid integer value.");
}

} // namespace
} // namespace tarrowin::test
