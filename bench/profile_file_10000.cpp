// Times saving and unlocking a profile file of 10,000 entries (the save includes the temporary
// file, its flush to disk and the rename; the unlock reads, decrypts, checks and cuts the text),
// the unlock again step by step with each step's share, and the peak memory of one unlock as a
// multiple of the file's size. Then `tarrowin-knock --list` of the file as a whole process, beside
// pycryptodome's decryption of the file's cipher text alone (Debian's python3-pycryptodome).
//   build/bench/bench_profile_file_10000
#include "Pycryptodome.h"
#include "app/QtText.h"
#include "profiles/ProfileFile.h"
#include "profiles/ProfileList.h"
#include "profiles/crypto/Base64Coding.h"
#include "profiles/crypto/BlowfishCipher.h"
#include "profiles/crypto/HavalHash.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace tarrowin;

namespace {

constexpr int kEntries = 10000;
constexpr int kRounds = 7;

std::optional<TextList> Unlock(TBlowfish& cipher, const QString& path, const QString& password) {
    const auto content = LoadProfileFile(CoreText(path));
    return content ? UnlockProfileContent(cipher, *content, CoreView(password)) : std::nullopt;
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when it cannot be read.
long StatusKb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    // A file of /proc has no size: read it whole rather than up to a size.
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// How much the resident memory rose at its peak while unlocking, in bytes, measured in a process
// of its own (this program run with --unlock-peak), whose heap holds no memory freed by earlier
// rounds: every byte the unlock holds at once is then a page it touches. The peak is reset first
// (clear_refs 5), so only the unlock counts. -1 where the kernel does not offer it.
qint64 UnlockPeakBytesHere(const QString& path, const QString& password) {
    const int reset = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    const bool wasReset = reset >= 0 && ::write(reset, "5", 1) == 1;
    if (reset >= 0)
        ::close(reset);
    if (!wasReset)
        return -1;
    TBlowfish cipher;
    const long before = StatusKb("VmRSS");
    const bool ok = Unlock(cipher, path, password).has_value();
    const long peak = StatusKb("VmHWM");
    if (!ok || before < 0 || peak < 0)
        return -1;
    return qint64(peak - before) * 1024;
}

qint64 UnlockPeakBytes(const QString& path, const QString& password) {
    QProcess process;
    process.start(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(),
                  {QStringLiteral("--unlock-peak"), path, password});
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return -1;
    bool ok = false;
    const qint64 bytes = process.readAllStandardOutput().trimmed().toLongLong(&ok);
    return ok ? bytes : -1;
}

double MedianMs(std::vector<qint64>& ns) {
    std::sort(ns.begin(), ns.end());
    return static_cast<double>(ns[ns.size() / 2]) / 1e6;
}

// One step of the unlock, timed on its own: the median of the rounds, on the clock and in CPU time
// of the whole process (which a busy machine inflates less).
struct Step {
    const char* name;
    std::function<void()> run;
    std::vector<qint64> ns = {};
    std::vector<qint64> cpuNs = {};
};

qint64 ProcessCpuNs() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The unlock cut into its steps, each on what the step before left, as UnlockProfileContent and the
// file's reading run them.
bool TimeUnlockSteps(const QString& path, const QString& password, const TextList& expected) {
    TBlowfish cipher;
    std::optional<std::string> bytes;
    std::optional<TProfileFileContent> content;
    std::u16string text;
    TextList lines;
    bool match = false;
    std::vector<Step> steps = {
        {"read the file", [&] { bytes = ReadProfileFileBytes(CoreText(path)); }, {}},
        {"parse its two lines", [&] { content = ParseProfileFile(std::move(*bytes), CoreText(path)); }, {}},
        {"key from the password", [&] { cipher.InitStr(CoreView(password), THaval::Class()); }, {}},
        {"Base64 decode",
         [&] {
             text = std::u16string(content->CipherText.size() / 4 * 3 / 2 + 1, u'\0');
             const std::size_t n = Base64DecodeTo(std::string_view(content->CipherText),
                                                  reinterpret_cast<std::uint8_t*>(text.data()));
             text.resize(n / 2);
         }},
        {"CFB-8 decryption",
         [&] {
             cipher.Reset();
             auto* data = reinterpret_cast<std::uint8_t*>(text.data());
             cipher.DecryptCFB8bit(data, data, static_cast<std::size_t>(2 * text.size()));
         }},
        {"cut into lines", [&] { lines = SplitProfileText(text); }},
        {"MD5 check", [&] { match = ProfileLinesMatch(lines, content->CheckValue); }},
    };
    for (int round = 0; round < kRounds; ++round) {
        for (Step& step : steps) {
            QElapsedTimer timer;
            const qint64 cpuStart = ProcessCpuNs();
            timer.start();
            step.run();
            step.ns.push_back(timer.nsecsElapsed());
            step.cpuNs.push_back(ProcessCpuNs() - cpuStart);
        }
        if (!match || lines != expected)
            return false;
    }
    double total = 0, cpuTotal = 0;
    for (Step& step : steps) {
        total += MedianMs(step.ns);
        cpuTotal += MedianMs(step.cpuNs);
    }
    std::printf("  unlock step by step, median of %d rounds:      share   CPU time\n", kRounds);
    for (Step& step : steps)
        std::printf("    %-24s %8.2f ms %5.1f %% %7.2f ms\n", step.name, MedianMs(step.ns),
                    100 * MedianMs(step.ns) / total, MedianMs(step.cpuNs));
    std::printf("    %-24s %8.2f ms         %7.2f ms\n", "sum of the steps", total, cpuTotal);
    return true;
}

// tarrowin-knock --list of the file as a whole process, the password on its standard input and
// its output read through a pipe: the best of the rounds in milliseconds (as pycryptodome's figure
// is), -1 when it failed.
double TimeListProcess(const QString& path, const QString& password, qsizetype expectedBytes) {
    std::vector<qint64> ns;
    for (int round = 0; round < kRounds; ++round) {
        QProcess process;
        QElapsedTimer timer;
        timer.start();
        process.start(QStringLiteral(TARROWIN_BINARY_DIR "/src/tarrowin-knock"),
                      {QStringLiteral("--list"), QStringLiteral("--file"), path});
        process.write((password + QLatin1Char('\n')).toUtf8());
        process.closeWriteChannel();
        QByteArray out;
        while (process.waitForReadyRead(60000))
            out += process.readAllStandardOutput();
        process.waitForFinished(60000);
        out += process.readAllStandardOutput();
        ns.push_back(timer.nsecsElapsed());
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 ||
            out.size() != expectedBytes)
            return -1;
    }
    return static_cast<double>(*std::min_element(ns.begin(), ns.end())) / 1e6;
}

// The Blowfish key and initial vector that a password gives, and the file's cipher bytes.
struct CipherParts {
    QByteArray key, iv, bytes;
};

CipherParts PartsOf(const QString& path, const QString& password) {
    CipherParts parts{QByteArray(32, '\0'), QByteArray(8, '\0'), {}};
    THaval hash;
    hash.Init();
    hash.UpdateStr(CoreView(password));
    hash.Final(reinterpret_cast<std::uint8_t*>(parts.key.data()));
    TBlowfish cipher;
    cipher.InitStr(CoreView(password), THaval::Class());
    cipher.GetIV(reinterpret_cast<std::uint8_t*>(parts.iv.data()));
    const std::string cipherBytes =
        Base64Decode(ParseProfileFile(*ReadProfileFileBytes(CoreText(path)), CoreText(path))->CipherText);
    parts.bytes = QByteArray(cipherBytes.data(), static_cast<qsizetype>(cipherBytes.size()));
    return parts;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && QByteArrayView(argv[1]) == "--unlock-peak") {
        std::printf("%lld\n", static_cast<long long>(UnlockPeakBytesHere(QString::fromLocal8Bit(argv[2]),
                                                                         QString::fromLocal8Bit(argv[3]))));
        return 0;
    }
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const QString path = dir.filePath(QStringLiteral("knock.klf"));
    const QString password = QStringLiteral("bench password");
    TextList lines;
    for (int i = 0; i < kEntries; ++i)
        lines.push_back(MakeProfileEntry(
            CoreText(QStringLiteral("profile%1").arg(i, 5, 10, QLatin1Char('0'))),
            CoreText(QStringLiteral("192.0.2.%1").arg(i % 254 + 1)), u"PKT7000U7001D200T7002"));

    TBlowfish cipher;
    std::vector<qint64> save, unlock;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        SaveProfileFile(cipher, lines, CoreView(password), CoreText(path));
        save.push_back(timer.nsecsElapsed());

        timer.restart();
        const std::optional<TextList> back = Unlock(cipher, path, password);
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
    if (!TimeUnlockSteps(path, password, lines)) {
        std::fprintf(stderr, "the steps did not unlock to the same list\n");
        return 1;
    }
    const qint64 fileSize = QFileInfo(path).size();
    const qint64 peak = UnlockPeakBytes(path, password);
    if (peak < 0)
        std::printf("  peak memory of unlocking: not measurable here\n");
    else
        std::printf("  peak memory of unlocking: %.1f MiB, %.1f times the file's size (goal <= 4)\n",
                    peak / 1048576.0, static_cast<double>(peak) / static_cast<double>(fileSize));

    qsizetype listBytes = 0;
    for (const std::u16string& line : lines)
        listBytes += static_cast<qsizetype>(Utf8(line).size()) + 1;
    const double list = TimeListProcess(path, password, listBytes);
    if (list < 0) {
        std::fprintf(stderr, "tarrowin-knock --list failed\n");
        return 1;
    }
    std::printf("  tarrowin-knock --list, whole process (best of %d): %.2f ms\n", kRounds, list);
    const CipherParts parts = PartsOf(path, password);
    const auto theirs = bench::PycryptodomeDecrypt(parts.key, parts.iv, parts.bytes, kRounds);
    if (!theirs) {
        std::printf("  pycryptodome not available (package python3-pycryptodome)\n");
        return 0;
    }
    const QString text = QtText(ProfileText(lines));
    const QByteArray plain(reinterpret_cast<const char*>(text.utf16()), 2 * text.size());
    std::printf("  pycryptodome's decryption of the cipher text alone (best of %d): %.2f ms%s\n", kRounds,
                theirs->seconds * 1e3,
                QCryptographicHash::hash(plain, QCryptographicHash::Md5).toHex() == theirs->md5
                    ? ""
                    : " (other bytes!)");
    std::printf("ratio --list whole process / pycryptodome decryption: %.2f (goal <= 1)\n",
                list / (theirs->seconds * 1e3));
    return 0;
}
