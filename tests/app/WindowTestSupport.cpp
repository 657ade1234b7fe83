/*
 * Makes the application and the window that the cases share. The fixture's constructor creates the
 * QApplication first, because no widget can exist without it, and form() builds the window on its
 * first call. resolver_ is read at that moment, so a case must set it earlier.
 */
#include "app/WindowTestSupport.h"

#include "support_qt/QtBridge.h"

#include "support/ProfileFiles.h"

#include <QPlainTextEdit>
#include <QTest>

namespace tarrowin::test {

QApplication& TestApplication() {
    // QApplication keeps references to argc and argv, so both must live as long as it does.
    static int argc = 1;
    static char name[] = "app_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* application = [] {
        // Qt reads the platform while constructing the application; setting it later has no
        // effect.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *application;
}

QStringList LogLines(const TForm1& form) {
    const QString text = form.LogMemo->toPlainText();
    // Splitting an empty string would give one empty line, not none.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

WindowTest::WindowTest() {
    TestApplication();
    EXPECT_TRUE(folder_.isValid());
}

WindowTest::~WindowTest() = default;

TForm1& WindowTest::form() {
    if (!form_) {
        TForm1Setup setup;
        setup.dialogs = &dialogs_;
        setup.appDirectory = appDirectory();
        setup.resolver = resolver_;
        form_ = std::make_unique<TForm1>(setup);
    }
    return *form_;
}

TForm1& WindowTest::shownForm() {
    TForm1& window = form();
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    return window;
}

void WindowTest::writeProfileFile(const QString& path, const QStringList& lines, const QString& password) {
    MakeProfileFile(path, CoreLines(lines), password);
}

} // namespace tarrowin::test
