// Blowfish block throughput beside OpenSSL's on the same machine in the same run: both encrypt
// 8 KiB buffers block by block in ECB, OpenSSL through `openssl speed` with its legacy provider.
// `openssl speed` divides by the CPU time its process was given, not by the time on the clock, so
// ours is measured the same way: on a busy machine a clock-time figure would be unfairly low.
//   build/bench/bench_blowfish_throughput

#include "profiles/crypto/BlowfishCipher.h"

#include <QProcess>
#include <QRegularExpression>

#include <cstdio>
#include <ctime>
#include <vector>

using namespace tarrowin;

namespace {

constexpr int kBufferBytes = 8192;

double CpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// MB/s (10^6 bytes) over about one second of CPU time.
double OurMBps() {
    TBlowfish cipher;
    const std::uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    cipher.Init(key, 128, nullptr);
    std::vector<std::uint8_t> buffer(kBufferBytes, 0x5a);
    std::size_t bytes = 0;
    const double start = CpuSeconds();
    while (CpuSeconds() - start < 1.0) {
        for (std::size_t i = 0; i < buffer.size(); i += 8)
            cipher.EncryptECB(buffer.data() + i, buffer.data() + i);
        bytes += buffer.size();
    }
    return static_cast<double>(bytes) / (CpuSeconds() - start) / 1e6;
}

// OpenSSL's figure for the same buffer size; negative when it cannot be had.
double OpensslMBps() {
    QProcess p;
    p.start(QStringLiteral("openssl"), {"speed", "-provider", "legacy", "-provider", "default", "-evp",
                                        "bf-ecb", "-seconds", "1", "-bytes", QString::number(kBufferBytes)});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return -1;
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    // "BF-ECB   123456.78k": thousands of bytes per second.
    const auto m = QRegularExpression(QStringLiteral(R"(bf-ecb\s+([0-9.]+)k)"),
                                      QRegularExpression::CaseInsensitiveOption)
                       .match(out);
    return m.hasMatch() ? m.captured(1).toDouble() * 1000.0 / 1e6 : -1;
}

} // namespace

int main() {
    const double ours = OurMBps();
    const double theirs = OpensslMBps();
    std::printf("Blowfish ECB, %d-byte buffers, per second of CPU time: ours %.1f MB/s", kBufferBytes, ours);
    if (theirs > 0)
        std::printf(", openssl %.1f MB/s, ratio ours/openssl %.2f (goal >= 1.0)\n", theirs, ours / theirs);
    else
        std::printf(", openssl not available\n");
    return 0;
}
