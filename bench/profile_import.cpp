// Times the import of a knock daemon configuration of 60,920 doors (a configuration of nearly the
// 1 MiB that is read) into a profile file of 105,000 entries: the merge under the file's lock
// (ProfileStore::commit of one AppendNew per door: read, compare, merge, encrypt what is new,
// write), for new doors and for doors the file holds already; then `tarrowin-knock
// --import-knockd` of the same configuration as a whole process, password and unlock included.
//   build/bench/bench_profile_import
#include "app/QtText.h"
#include "profiles/KnockdImport.h"
#include "profiles/ProfileFile.h"
#include "profiles/ProfileStore.h"
#include "profiles/crypto/BlowfishCipher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace tarrowin;

namespace {

constexpr int kFileEntries = 105000;
constexpr int kDoors = 60920;
constexpr int kRounds = 3;

// A short, unique name of letters and digits.
QByteArray ShortName(int n) {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    QByteArray name;
    do {
        name += digits[n % 62];
        n /= 62;
    } while (n > 0);
    return name;
}

// The fewest bytes a door takes: "[abc]\nsequence=1\n".
QByteArray Configuration() {
    QByteArray text;
    for (int i = 0; i < kDoors; ++i)
        text += '[' + ShortName(i + 1000) + "]\nsequence=" + QByteArray::number(1 + i % 9) + '\n';
    return text;
}

QStringList FileEntries() {
    QStringList lines;
    lines.reserve(kFileEntries);
    for (int i = 0; i < kFileEntries; ++i)
        lines << QStringLiteral("profile%1;host%1.example.org;PKT%2T%3U%4")
                     .arg(i)
                     .arg(7000 + i % 1000)
                     .arg(8000 + i % 777)
                     .arg(9000 + i % 555);
    return lines;
}

// The CPU time of the whole process in ms: on a busy machine the clock counts the time other
// programs took too.
double CpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString file = dir.filePath("knock.klf");
    const QString conf = dir.filePath("knockd.conf");
    const QByteArray config = Configuration();
    {
        QFile out(conf);
        if (!out.open(QIODevice::WriteOnly) || out.write(config) != config.size())
            return 1;
    }
    std::vector<ProfileChange> changes;
    for (const KnockdDoor& door : ImportKnockdDoors(CoreText(QString::fromUtf8(config)), u"gate", {})) {
        if (door.entry)
            changes.push_back(ProfileChange::AppendNew(
                MakeProfileEntry(door.entry->Name, door.entry->Host, door.entry->Command)));
    }
    const QStringList entries = FileEntries();
    std::printf("import of %lld doors (%lld bytes of configuration) into a file of %d entries\n",
                static_cast<long long>(changes.size()), static_cast<long long>(config.size()), kFileEntries);

    std::vector<double> fresh, again, freshCpu;
    for (int round = 0; round < kRounds; ++round) {
        TBlowfish cipher;
        SaveProfileFile(cipher, CoreTexts(entries), u"pw", CoreText(file));
        ProfileStore store;
        store.load(CoreText(file));
        store.unlock(u"pw");
        QElapsedTimer timer;
        timer.start();
        const double cpu = CpuMs();
        store.commit(changes);
        fresh.push_back(timer.nsecsElapsed() / 1e6);
        freshCpu.push_back(CpuMs() - cpu);
        timer.restart();
        store.commit(changes); // every door is there now: nothing is added
        again.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf("  merge under the lock, new doors (median of %d):        %8.1f ms (CPU time %.1f ms)\n",
                kRounds, Median(fresh), Median(freshCpu));
    std::printf("  merge under the lock, doors already there (median):  %8.1f ms\n", Median(again));
    std::printf("  file after the import: %lld bytes\n", static_cast<long long>(QFile(file).size()));

    std::vector<double> whole;
    for (int round = 0; round < kRounds; ++round) {
        TBlowfish cipher;
        SaveProfileFile(cipher, CoreTexts(entries), u"pw", CoreText(file));
        QProcess process;
        QElapsedTimer timer;
        timer.start();
        process.start(QStringLiteral(TARROWIN_BINARY_DIR "/src/tarrowin-knock"),
                      {"--import-knockd", conf, "--host", "gate", "--file", file});
        process.write("pw\n");
        process.closeWriteChannel();
        if (!process.waitForFinished(120000) || process.exitCode() != 0) {
            std::printf("tarrowin-knock --import-knockd failed: %s\n",
                        process.readAllStandardError().constData());
            return 1;
        }
        whole.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf("  tarrowin-knock --import-knockd, whole process (median): %6.1f ms\n", Median(whole));
    return 0;
}
