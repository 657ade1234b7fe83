// The window program as a user starts it: its own options, a missing display, signals and the
// end of the session, and a profile file named on the command line. The windows run on a virtual
// X display and are driven with xdotool, as a person would.
#include "desktop/WindowProcess.h"
#include "support/ProfileFiles.h"
#include "support_qt/QtBridge.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace tarrowin::test {
namespace {

// An exitCode of -1 marks a run that crashed or was killed; a normal exit on Unix gives 0 to 255.
struct Finished {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the program to its end and collects both outputs, for calls that should end without a user.
// After 30 s it is killed, which makes exitCode -1 besides recording the failure.
Finished RunWindow(const QStringList& args, const QProcessEnvironment& environment) {
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(kWindowProgram, args);
    if (!program.waitForFinished(30000)) {
        program.kill();
        program.waitForFinished();
        ADD_FAILURE() << "tarrowin " << args.join(QLatin1Char(' ')).toStdString() << " did not end";
    }
    return {program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1,
            program.readAllStandardOutput(), program.readAllStandardError()};
}

// Qt's offscreen platform needs no display server, so a run gets past the opening of the display
// and can show its other errors.
QProcessEnvironment Offscreen() {
    QProcessEnvironment environment = EnvironmentWithoutDisplay();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

TEST(WindowOptions, HelpAndVersionPrintAndEndWithoutADisplay) {
    const Finished version = RunWindow({QStringLiteral("--version")}, EnvironmentWithoutDisplay());
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, QByteArray("tarrowin " TARROWIN_VERSION "\n"));
    EXPECT_EQ(version.err, QByteArray());

    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        const Finished help = RunWindow({QString::fromLatin1(option)}, EnvironmentWithoutDisplay());
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_EQ(help.err, QByteArray());
        EXPECT_TRUE(help.out.startsWith("Usage: tarrowin [FILE]\n")) << help.out.toStdString();
        EXPECT_TRUE(help.out.contains("\nDefault profile file: /")) << help.out.toStdString();
        for (const QByteArray& line : help.out.split('\n')) {
            // This line is as long as the path it names, so the limit of 80 columns is not applied
            // to it.
            if (!line.startsWith("Default profile file: ")) {
                EXPECT_LE(QString::fromUtf8(line).size(), 80) << line.toStdString();
            }
        }
    }
    // Before "--" an option wins over a file; after it, every word is a file.
    EXPECT_EQ(
        RunWindow({QStringLiteral("some.klf"), QStringLiteral("--version")}, EnvironmentWithoutDisplay())
            .exitCode,
        0);
}

TEST(WindowOptions, WithoutADisplayTheProgramSaysSoInOneLine) {
    QProcessEnvironment unreachable = EnvironmentWithoutDisplay();
    // A display number no server uses: the socket folder holds none that high.
    unreachable.insert(QStringLiteral("DISPLAY"), QStringLiteral(":4711"));
    for (const QProcessEnvironment& environment : {EnvironmentWithoutDisplay(), unreachable}) {
        SCOPED_TRACE(
            environment.value(QStringLiteral("DISPLAY"), QStringLiteral("(no DISPLAY)")).toStdString());
        const Finished run = RunWindow({}, environment);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, QByteArray());
        EXPECT_TRUE(run.err.startsWith("tarrowin: cannot open the window: ")) << run.err.toStdString();
        // Exactly one newline, together with the check that the text ends in one, proves that the
        // message is a single line.
        EXPECT_EQ(run.err.count('\n'), 1) << run.err.toStdString();
        EXPECT_TRUE(run.err.endsWith('\n'));
    }
}

TEST(WindowOptions, UnknownOptionsAndMoreThanOneFileAreRefused) {
    // Arguments with the message each must produce. In the third case "--help" follows "--" and so
    // counts as a second file name. The last passes one empty argument, which differs from passing
    // none.
    const struct {
        QStringList args;
        const char* error;
    } cases[] = {
        {{QStringLiteral("--frobnicate")}, "tarrowin: unknown option --frobnicate (see tarrowin --help)\n"},
        {{QStringLiteral("a.klf"), QStringLiteral("b.klf")}, "tarrowin: one profile file at most, not 2\n"},
        {{QStringLiteral("--"), QStringLiteral("a.klf"), QStringLiteral("--help")},
         "tarrowin: one profile file at most, not 2\n"},
        {{QString()}, "tarrowin: the profile file's name is empty\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const Finished run = RunWindow(c.args, Offscreen());
        EXPECT_EQ(run.exitCode, 64);
        // Qt may say something of its own first (a missing runtime folder).
        EXPECT_TRUE(run.err.endsWith(c.error)) << run.err.toStdString();
        // Together with the check of the ending, this allows foreign lines before the message but
        // no second message from the program.
        EXPECT_EQ(run.err.count("tarrowin:"), 1) << run.err.toStdString();
    }
}

// Returns the profiles stored in a file. If unlocking gives no value, the placeholder line makes a
// comparison fail with a readable difference.
QStringList ReadProfiles(const QString& path, const QString& password) {
    return QtLines(UnlockedLines(path, password)).value_or(QStringList{QStringLiteral("(does not unlock)")});
}

// GoogleTest builds a new fixture for each test, so each has its own display and an empty folder.
// A window held in a local variable of the test is destroyed before the fixture, and so ends
// before its display does.
class WindowOnADisplay : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp() also keeps the test body from running, so no test touches a display
        // that did not start.
        if (!display_.unavailable().isEmpty())
            GTEST_SKIP() << display_.unavailable().toStdString();
        ASSERT_TRUE(folder_.isValid());
    }

    QString path(const QString& name) const { return folder_.filePath(name); }
    void writeProfiles(const QString& file, const QStringList& lines, const QString& password) {
        MakeProfileFile(file, CoreLines(lines), password);
    }
    // Returns once the process has started, which is before its window is up; wait for a window
    // before sending keys.
    std::unique_ptr<WindowProcess> start(const QStringList& args) {
        return std::make_unique<WindowProcess>(args, display_.environment());
    }
    // The main window, shown and with the keyboard focus.
    void waitForMainWindow() {
        // The anchors keep out longer titles that merely contain these words. A fatal assertion in
        // a helper such as this leaves only the helper, with the failure recorded.
        const QString window = display_.waitForWindow(QStringLiteral("^Tarrowin Client$"));
        ASSERT_FALSE(window.isEmpty()) << "the window did not appear";
        display_.focus(window);
    }
    // Adds a profile named name from the window's host and command: Tab, Tab reaches "Add".
    void addProfile(const QString& name) {
        // Counts from the field that has the focus when the window opens, so call this before
        // other keys have moved the focus. Space presses the button.
        display_.keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("space")});
        const QString prompt = display_.waitForWindow(QStringLiteral("^New$"));
        ASSERT_FALSE(prompt.isEmpty()) << "the name prompt did not appear";
        display_.focus(prompt);
        display_.type(name);
        display_.keys({QStringLiteral("Return")});
        // Keys or signals sent while the prompt is still up would meet the prompt and not the main
        // window.
        ASSERT_TRUE(waitUntilGone(QStringLiteral("^New$")));
    }
    // Looks up to 100 times with 100 ms between, so it gives up after 10 s at the earliest; the
    // xdotool runs add to that.
    bool waitUntilGone(const QString& titleRegex) {
        for (int i = 0; i < 100; ++i) {
            if (!display_.hasWindow(titleRegex))
                return true;
            QThread::msleep(100);
        }
        return false;
    }
    // Answers a masked prompt with text and Enter.
    void answerPrompt(const QString& titleRegex, const QString& text) {
        const QString prompt = display_.waitForWindow(titleRegex);
        ASSERT_FALSE(prompt.isEmpty()) << titleRegex.toStdString() << " did not appear";
        display_.focus(prompt);
        display_.type(text);
        display_.keys({QStringLiteral("Return")});
        // The next prompt may follow directly, so this one must be gone before more is typed.
        ASSERT_TRUE(waitUntilGone(titleRegex));
    }

    VirtualDisplay display_;
    QTemporaryDir folder_;
};

TEST_F(WindowOnADisplay, ASignalWithNothingUnsavedEndsTheProgramAtOnce) {
    for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(sig);
        auto window = start({path(QStringLiteral("none.klf"))});
        waitForMainWindow();
        window->signal(sig);
        ASSERT_TRUE(window->waitForEnd(10000));
        // Exit code 0 shows that the program handled the signal and closed down itself; dying from
        // the signal would satisfy endedBySignal() instead.
        EXPECT_TRUE(window->exitedWith(0));
        // The next round must not find this window, still listed while the server tears it down.
        ASSERT_TRUE(waitUntilGone(QStringLiteral("^Tarrowin Client$")));
    }
    // The named file did not exist before, and opening and closing the window must not create it.
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("none.klf"))));
}

TEST_F(WindowOnADisplay, ASignalAtTheStartUpPromptEndsTheProgramAndLeavesTheFileAlone) {
    const QString file = path(QStringLiteral("office.klf"));
    writeProfiles(file, {QStringLiteral("office;192.0.2.7;PKT7000T8000T9000")}, QStringLiteral("pw"));
    QFile original(file);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    // Raw bytes are kept, not profiles, so that a rewrite that changes the stored form shows even
    // if the list stays the same.
    const QByteArray before = original.readAll();

    auto window = start({file});
    // The signal must arrive while the password prompt is open, so the prompt is awaited but not
    // answered.
    ASSERT_FALSE(display_.waitForWindow(QStringLiteral("^Enter Password$")).isEmpty());
    window->signal(SIGTERM);
    ASSERT_TRUE(window->waitForEnd(10000));
    EXPECT_TRUE(window->exitedWith(0));
    QFile after(file);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before);
}

// Walks through three signals: the first brings the save question, which Escape dismisses; the
// second brings it again; the third arrives while it is open and ends the program without an
// answer.
TEST_F(WindowOnADisplay, AnUnsavedListIsOfferedAtASignalAndASecondSignalEndsTheProgram) {
    const QString file = path(QStringLiteral("new.klf"));
    auto window = start({file});
    waitForMainWindow();
    addProfile(QStringLiteral("lab"));

    window->signal(SIGTERM);
    ASSERT_FALSE(display_.waitForWindow(QStringLiteral("^Confirm$")).isEmpty()) << "no save question";
    // Escape goes back to the window, which stays; the next signal asks again.
    display_.focus(display_.waitForWindow(QStringLiteral("^Confirm$")));
    display_.keys({QStringLiteral("Escape")});
    ASSERT_TRUE(waitUntilGone(QStringLiteral("^Confirm$")));
    // Here the wait is meant to time out: 300 ms without an end shows that Escape kept the program
    // running.
    EXPECT_FALSE(window->waitForEnd(300));
    window->signal(SIGHUP);
    ASSERT_FALSE(display_.waitForWindow(QStringLiteral("^Confirm$")).isEmpty()) << "no save question again";

    window->signal(SIGTERM);
    ASSERT_TRUE(window->waitForEnd(5000));
    // Unlike an orderly close with code 0, the program dies from the signal itself, and the list
    // is not saved.
    EXPECT_TRUE(window->endedBySignal(SIGTERM));
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(WindowOnADisplay, ASignalsSaveQuestionSavesTheListWhereTheFileWasNamed) {
    const QString file = path(QStringLiteral("new.klf"));
    auto window = start({file});
    waitForMainWindow();
    addProfile(QStringLiteral("lab"));

    window->signal(SIGHUP);
    const QString question = display_.waitForWindow(QStringLiteral("^Confirm$"));
    ASSERT_FALSE(question.isEmpty());
    display_.focus(question);
    display_.keys({QStringLiteral("Return")}); // Yes, the default
    // A new file has no password yet, so it is asked for and then confirmed. Both answers must
    // match the one used to read the file back.
    answerPrompt(QStringLiteral("^Enter Password$"), QStringLiteral("pw"));
    answerPrompt(QStringLiteral("^Confirm Password$"), QStringLiteral("pw"));
    ASSERT_TRUE(window->waitForEnd(10000));
    EXPECT_TRUE(window->exitedWith(0));
    // Only the name "lab" was typed; the address and the command are those the window already held
    // when the profile was added.
    EXPECT_EQ(ReadProfiles(file, QStringLiteral("pw")),
              QStringList{QStringLiteral("lab;127.0.0.1;PKT37215T37216T37217")});
}

TEST_F(WindowOnADisplay, TheFileNamedIsUnlockedAndEveryChangeIsWrittenToIt) {
    const QString file = path(QStringLiteral("office.klf"));
    // Two profiles, so that removing the first leaves one to compare and shows that the right row
    // went.
    writeProfiles(
        file,
        {QStringLiteral("office;192.0.2.7;PKT7000T8000T9000"), QStringLiteral("lab;192.0.2.8;PKU7001T7002")},
        QStringLiteral("secret"));
    auto window = start({file});
    answerPrompt(QStringLiteral("^Enter Password$"), QStringLiteral("secret"));
    waitForMainWindow();
    EXPECT_FALSE(display_.hasWindow(QStringLiteral("^Warning$"))) << "the password was refused";

    // Tab walks host, Knock, Add, the mask box, command, Log, Remove, Auto Delay, the link, the
    // list; Down selects its first row; back three to Remove.
    QStringList walk(9, QStringLiteral("Tab"));
    // Starting at the host, nine Tabs end on the list. From there three steps back pass the link
    // and Auto Delay and stop at Remove, which space presses. A change in the window's tab order
    // means changing these counts and those in addProfile().
    walk << QStringLiteral("Down") << QStringLiteral("shift+Tab") << QStringLiteral("shift+Tab")
         << QStringLiteral("shift+Tab") << QStringLiteral("space");
    display_.keys(walk);
    QStringList left;
    // xdotool can return before the program has handled the keys and written the file, so the file
    // is read repeatedly, with 100 ms between tries.
    for (int i = 0; i < 50; ++i) {
        left = ReadProfiles(file, QStringLiteral("secret"));
        if (left.size() == 1)
            break;
        QThread::msleep(100);
    }
    EXPECT_EQ(left, QStringList{QStringLiteral("lab;192.0.2.8;PKU7001T7002")});

    // Bound to the file: nothing to ask at the end.
    window->signal(SIGTERM);
    // Ending without an answer from the test shows that no save question held the program up.
    ASSERT_TRUE(window->waitForEnd(10000));
    EXPECT_TRUE(window->exitedWith(0));
}

} // namespace
} // namespace tarrowin::test
