// How long the client takes from starting its program to its shown window, beside the smallest Qt
// Widgets program with a window started the same way, and beside a Qt window with the same kinds
// of controls and nothing of the client (window_start/ControlsWindow.cpp): all on the offscreen
// platform, each ended by a plugin (window_start/WindowShownPlugin.cpp) once its first window is
// shown and painted. The client runs from a copy in an empty folder, so no profile file makes it
// ask for a password.
//   build/bench/bench_window_start [ROUNDS]

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

const QString kClient = QStringLiteral(TARROWIN_BINARY_DIR "/src/tarrowin");
const QString kMinimal = QStringLiteral(TARROWIN_BINARY_DIR "/bench/minimal_window");
const QString kControls = QStringLiteral(TARROWIN_BINARY_DIR "/bench/controls_window");
const QString kPlugins = QStringLiteral(TARROWIN_BINARY_DIR "/bench/plugins");

// Milliseconds from the start of the program to its shown window; negative when it did not show one.
double TimeToShownWindow(const QString& program) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("windowshown"));
    env.insert(QStringLiteral("QT_PLUGIN_PATH"), kPlugins);
    process.setProcessEnvironment(env);
    QElapsedTimer timer;
    timer.start();
    process.start(program, {});
    if (!process.waitForFinished(60000) || process.readAllStandardOutput() != "shown\n")
        return -1;
    return timer.nsecsElapsed() / 1e6;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    QTemporaryDir folder;
    const QString client = folder.filePath(QStringLiteral("tarrowin"));
    if (!folder.isValid() || !QFile::copy(kClient, client)) {
        std::fprintf(stderr, "cannot copy %s into a temporary folder\n", qPrintable(kClient));
        return 1;
    }
    std::vector<double> ours, minimal, controls;
    for (int r = 0; r <= rounds; ++r) { // the first round only warms the caches
        const double a = TimeToShownWindow(client), b = TimeToShownWindow(kMinimal),
                     c = TimeToShownWindow(kControls);
        if (a < 0 || b < 0 || c < 0) {
            std::fprintf(stderr, "a program did not show its window (%s: %.1f, %s: %.1f, %s: %.1f)\n",
                         qPrintable(client), a, qPrintable(kMinimal), b, qPrintable(kControls), c);
            return 1;
        }
        if (r > 0) {
            ours.push_back(a);
            minimal.push_back(b);
            controls.push_back(c);
        }
    }
    const auto row = [](const char* name, const std::vector<double>& times) {
        std::printf("  %-36s %7.1f ms (%.1f)\n", name, Median(times),
                    *std::min_element(times.begin(), times.end()));
    };
    std::printf("start to shown window, offscreen, median of %d rounds (fastest in brackets):\n", rounds);
    row("tarrowin (no profile file)", ours);
    row("minimal Qt Widgets window", minimal);
    row("Qt window with the same controls", controls);
    std::printf("ratio tarrowin/minimal window: %.2f (goal <= 1.3)\n", Median(ours) / Median(minimal));
    std::printf("ratio tarrowin/window with the same controls: %.2f\n", Median(ours) / Median(controls));
    std::printf("ratio window with the same controls/minimal window: %.2f\n",
                Median(controls) / Median(minimal));
    return 0;
}
