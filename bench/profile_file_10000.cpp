// Times saving and unlocking a profile file of 10,000 entries (the save includes the temporary
// file, its flush to disk and the rename; the unlock reads, decrypts, checks and cuts the text).
#include "profiles/ProfileFile.h"
#include "profiles/ProfileList.h"
#include "profiles/crypto/BlowfishCipher.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tarrowin;

namespace {

constexpr int kEntries = 10000;
constexpr int kRounds = 7;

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
                                  QStringLiteral("192.0.2.%1").arg(i % 254 + 1), QStringLiteral("PKT7000U7001D200T7002"));

    TBlowfish cipher;
    std::vector<qint64> save, unlock;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        SaveProfileFile(cipher, lines, password, path);
        save.push_back(timer.nsecsElapsed());

        timer.restart();
        const auto content = LoadProfileFile(path);
        const QString text = DecryptProfileText(cipher, content->CipherText, password);
        const bool ok = ProfilePasswordMatches(text, content->CheckValue);
        const QStringList back = SplitProfileText(text);
        unlock.push_back(timer.nsecsElapsed());
        if (!ok || back != lines) {
            std::fprintf(stderr, "the file did not unlock to the same list\n");
            return 1;
        }
    }
    std::printf("profile file of %d entries (%lld bytes), median of %d rounds:\n", kEntries,
                static_cast<long long>(QFileInfo(path).size()), kRounds);
    std::printf("  save   %8.2f ms\n", MedianMs(save));
    std::printf("  unlock %8.2f ms\n", MedianMs(unlock));
    return 0;
}
