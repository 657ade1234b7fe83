// How long the window takes to unlock a profile file of 10,000 entries until the list shows them,
// and how long one "Add" takes while such a file is bound (the list rebuilt and the file written).
#include "app/MainWindow.h"
#include "app/QtText.h"
#include "profiles/ProfileFile.h"
#include "profiles/crypto/BlowfishCipher.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kEntries = 10000;
constexpr int kAdds = 5;
// The file is encrypted with this password and the prompt is answered with it, so both uses must
// stay the same value for the unlock to succeed.
const QString kPassword = QStringLiteral("bench password");

// Answers every password prompt with the password and every name prompt with a fresh name.
class AnsweringDialogs : public tarrowin::UserDialogs {
public:
    bool inputQuery(std::u16string_view, std::u16string_view, std::u16string& value) override {
        value = tarrowin::CoreText(QStringLiteral("added %1").arg(++names_));
        return true;
    }
    bool maskedPrompt(std::u16string_view, std::u16string_view, tarrowin::SecretText& value) override {
        value = tarrowin::SecretText(tarrowin::CoreView(kPassword));
        return true;
    }
    tarrowin::DialogButton messageDlg(std::u16string_view text, tarrowin::DialogType,
                                      const std::vector<tarrowin::DialogButton>&,
                                      tarrowin::DialogButton) override {
        // A dialog nobody expected is reported on stderr and answered with None, so the run goes
        // on without waiting for a user.
        std::fprintf(stderr, "unexpected dialog: %s\n", tarrowin::Utf8(text).c_str());
        return tarrowin::DialogButton::None;
    }
    void showMessage(std::u16string_view text) override {
        std::fprintf(stderr, "unexpected message: %s\n", tarrowin::Utf8(text).c_str());
    }

private:
    // Raised before use, so the names run "added 1", "added 2" and never equal a "profile N" name
    // of the generated file.
    int names_ = 0;
};

// Nanoseconds divided by 1e6 keep the fraction that whole milliseconds would lose: 1,500,000 ns
// gives 1.5.
double Milliseconds(const QElapsedTimer& timer) {
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    // Must come before QApplication, which picks its platform plugin while it is constructed. A
    // platform the caller has set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    const QString directory = folder.path() + QLatin1Char('/');

    QStringList lines;
    lines.reserve(kEntries);
    // Entry 0 becomes "profile 0;host0.example;PKT1000U2000D200T3000". The modulo keeps the port
    // numbers at 62999 or less, within the 16-bit range, even if kEntries grows.
    for (int i = 0; i < kEntries; ++i)
        lines.append(QStringLiteral("profile %1;host%1.example;PKT%2U%3D200T%4")
                         .arg(i)
                         .arg(1000 + i % 60000)
                         .arg(2000 + i % 60000)
                         .arg(3000 + i % 60000));
    QElapsedTimer timer;
    timer.start();
    {
        tarrowin::TBlowfish cipher;
        tarrowin::SaveProfileFile(cipher, tarrowin::CoreTexts(lines), tarrowin::CoreView(kPassword),
                                  tarrowin::CoreText(directory + QStringLiteral("knock.klf")));
    }
    std::printf("writing the file of %d entries:             %9.1f ms\n", kEntries, Milliseconds(timer));

    // Declared before the window, which is handed a pointer to it through setup: locals are
    // destroyed in reverse order, so the dialogs outlive the window.
    AnsweringDialogs dialogs;
    tarrowin::TForm1Setup setup;
    setup.dialogs = &dialogs;
    setup.appDirectory = directory;
    tarrowin::TForm1 window(setup);

    timer.restart();
    window.FormCreate();
    // The timer is read here but not restarted, so the second figure includes this one.
    const double unlocked = Milliseconds(timer);
    window.show();
    // Showing and painting are finished by queued events, which have to run before the second
    // reading.
    QCoreApplication::processEvents();
    const double shown = Milliseconds(timer);
    // Keeps a failed or partial unlock from being reported as a fast one.
    if (window.HostListView->topLevelItemCount() != kEntries) {
        std::fprintf(stderr, "the list shows %d entries\n", window.HostListView->topLevelItemCount());
        return 1;
    }
    std::printf("unlock (password, decrypt, check, list):    %9.1f ms\n", unlocked);
    std::printf("unlock until the shown window lists them:   %9.1f ms\n", shown);

    std::vector<double> adds;
    for (int i = 0; i < kAdds; ++i) {
        timer.restart();
        window.AddListBtnClick();
        QCoreApplication::processEvents();
        adds.push_back(Milliseconds(timer));
    }
    std::sort(adds.begin(), adds.end());
    // With five sorted times the median is index 5 / 2 = 2, the third.
    std::printf("one Add with %d entries bound (median of %d): %7.1f ms (fastest %.1f, slowest %.1f)\n",
                kEntries, kAdds, adds[adds.size() / 2], adds.front(), adds.back());
    // Succeeds only with 10000 + 5 = 10005 lines, so an Add that added nothing fails the run.
    return window.Profiles().ProfileLines.size() == kEntries + kAdds ? 0 : 1;
}
