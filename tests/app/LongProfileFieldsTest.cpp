// The host and command lines take whatever a profile file can hold, and no more goes into a file.
#include "app/WindowTestSupport.h"
#include "profiles/ProfileFile.h"
#include "support/ProfileFiles.h"
#include "support/TestFiles.h"
#include "support_qt/QtBridge.h"

#include <QFile>
#include <QTest>
#include <QTreeWidget>

namespace tarrowin::test {
namespace {

using LongProfileFields = WindowTest;

// Longer than a line edit's default limit (32,767): selecting the profile must not cut them, or the
// window would knock another port than the command line does.
TEST_F(LongProfileFields, SelectingAProfileCopiesItsWholeHostAndCommand) {
    QString command = QStringLiteral("PK");
    while (command.size() < 40000)
        command += QStringLiteral("D1");
    command += QStringLiteral("T10000");
    const QString host = QString(33000, QChar(u'h')) + QStringLiteral(".example");
    writeProfileFile(defaultPath(), {"short;127.0.0.1;PKT1", "long;" + host + ";" + command}, "pw");
    dialogs_.confirmMasked("pw");
    TForm1& window = shownForm();
    window.FormCreate();
    ASSERT_EQ(window.HostListView->topLevelItemCount(), 2);
    window.HostListView->setCurrentItem(window.HostListView->topLevelItem(1));
    EXPECT_EQ(window.HostEdit->text(), host);
    EXPECT_EQ(window.CommandEdit->text(), command);
    EXPECT_EQ(window.HostEdit->maxLength(), kMaxProfileTextLength);
    EXPECT_EQ(window.CommandEdit->maxLength(), kMaxProfileTextLength);
}

// Add refuses a profile that would make the bound file larger than reading allows: the error box
// says so, and neither the list nor the file changes.
TEST_F(LongProfileFields, AddRefusesAProfileTooLargeForTheFile) {
    writeProfileFile(defaultPath(), {"short;127.0.0.1;PKT1T2T3T4T5T6T7T8T9T10T11T12"}, "pw");
    const QByteArray before = QtBytes(ReadBytes(defaultPath()));
    dialogs_.confirmMasked("pw");
    TForm1& window = form();
    window.FormCreate();
    window.HostEdit->setText(QString(kMaxProfileTextLength / 2, QChar(u'h')));
    window.CommandEdit->setText(QStringLiteral("PK") + QString(kMaxProfileTextLength / 2, QChar(u'1')));
    dialogs_.confirmInput("big").pressButton(DialogButton::Ok);
    window.AddListBtn->click();
    ASSERT_EQ(dialogs_.calls().size(), 3);
    const DialogCall& box = dialogs_.calls().back();
    EXPECT_EQ(box.type, DialogType::Error);
    EXPECT_TRUE(QtString(box.text).startsWith("\"" + defaultPath() + "\" was not changed")) << Utf8(box.text);
    EXPECT_EQ(window.HostListView->topLevelItemCount(), 1);
    EXPECT_FALSE(window.Profiles().HasUnsavedChanges());
    EXPECT_EQ(QtBytes(ReadBytes(defaultPath())), before);
}

} // namespace
} // namespace tarrowin::test
