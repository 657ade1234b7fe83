// Times saving and unlocking a profile file of 10,000 entries (the save includes the temporary
// file, its flush to disk and the rename; the unlock reads, decrypts, checks and cuts the text),
// and measures the peak memory of one unlock as a multiple of the file's size.
#include "profiles/ProfileFile.h"
#include "profiles/ProfileList.h"
#include "profiles/crypto/BlowfishCipher.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

using namespace tarrowin;

namespace {

constexpr int kEntries = 10000;
constexpr int kRounds = 7;

std::optional<QStringList> Unlock(TBlowfish& cipher, const QString& path, const QString& password) {
    const auto content = LoadProfileFile(path);
    return content ? UnlockProfileContent(cipher, *content, password) : std::nullopt;
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when it cannot be read.
long StatusKb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    while (!status.atEnd()) {
        const QByteArray line = status.readLine();
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// How much the resident memory rose at its peak while unlocking, in bytes: the peak is reset
// first (clear_refs 5), so only the unlock counts. -1 where the kernel does not offer it.
qint64 UnlockPeakBytes(TBlowfish& cipher, const QString& path, const QString& password) {
    QFile reset(QStringLiteral("/proc/self/clear_refs"));
    if (!reset.open(QIODevice::WriteOnly) || reset.write("5") != 1)
        return -1;
    reset.close();
    const long before = StatusKb("VmRSS");
    const bool ok = Unlock(cipher, path, password).has_value();
    const long peak = StatusKb("VmHWM");
    if (!ok || before < 0 || peak < 0)
        return -1;
    return qint64(peak - before) * 1024;
}

double MedianMs(std::vector<qint64>& ns) {
    std::sort(ns.begin(), ns.end());
    return static_cast<double>(ns[ns.size() / 2]) / 1e6;
}

} // namespace

int main() {
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const QString path = dir.filePath(QStringLiteral("knock.klf"));
    const QString password = QStringLiteral("bench password");
    QStringList lines;
    for (int i = 0; i < kEntries; ++i)
        lines << MakeProfileEntry(QStringLiteral("profile%1").arg(i, 5, 10, QLatin1Char('0')),
                                  QStringLiteral("192.0.2.%1").arg(i % 254 + 1),
                                  QStringLiteral("PKT7000U7001D200T7002"));

    TBlowfish cipher;
    std::vector<qint64> save, unlock;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        SaveProfileFile(cipher, lines, password, path);
        save.push_back(timer.nsecsElapsed());

        timer.restart();
        const std::optional<QStringList> back = Unlock(cipher, path, password);
        unlock.push_back(timer.nsecsElapsed());
        if (back != lines) {
            std::fprintf(stderr, "the file did not unlock to the same list\n");
            return 1;
        }
    }
    std::printf("profile file of %d entries (%lld bytes), median of %d rounds:\n", kEntries,
                static_cast<long long>(QFileInfo(path).size()), kRounds);
    std::printf("  save   %8.2f ms\n", MedianMs(save));
    std::printf("  unlock %8.2f ms\n", MedianMs(unlock));
    const qint64 fileSize = QFileInfo(path).size();
    const qint64 peak = UnlockPeakBytes(cipher, path, password);
    if (peak < 0)
        std::printf("  peak memory of unlocking: not measurable here\n");
    else
        std::printf("  peak memory of unlocking: %.1f MiB, %.1f times the file's size\n", peak / 1048576.0,
                    static_cast<double>(peak) / static_cast<double>(fileSize));
    return 0;
}
