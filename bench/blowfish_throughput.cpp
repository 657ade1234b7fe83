// Blowfish block throughput beside OpenSSL's on the same machine in the same run: both encrypt
// 8 KiB buffers block by block in ECB, OpenSSL through `openssl speed` with its legacy provider.
//   build/bench/bench_blowfish_throughput

#include "profiles/crypto/BlowfishCipher.h"

#include <QProcess>
#include <QRegularExpression>

#include <chrono>
#include <cstdio>
#include <vector>

using namespace tarrowin;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kBufferBytes = 8192;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// MB/s (10^6 bytes) over about one second.
double OurMBps() {
    TBlowfish cipher;
    const std::uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    cipher.Init(key, 128, nullptr);
    std::vector<std::uint8_t> buffer(kBufferBytes, 0x5a);
    std::size_t bytes = 0;
    const auto start = Clock::now();
    while (SecondsSince(start) < 1.0) {
        for (std::size_t i = 0; i < buffer.size(); i += 8)
            cipher.EncryptECB(buffer.data() + i, buffer.data() + i);
        bytes += buffer.size();
    }
    return bytes / SecondsSince(start) / 1e6;
}

// OpenSSL's figure for the same buffer size; negative when it cannot be had.
double OpensslMBps() {
    QProcess p;
    p.start(QStringLiteral("openssl"), {"speed", "-provider", "legacy", "-provider", "default", "-evp", "bf-ecb",
                                        "-seconds", "1", "-bytes", QString::number(kBufferBytes)});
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
    std::printf("Blowfish ECB, %d-byte buffers: ours %.1f MB/s", kBufferBytes, ours);
    if (theirs > 0)
        std::printf(", openssl %.1f MB/s, ours/openssl %.2f\n", theirs, ours / theirs);
    else
        std::printf(", openssl not available\n");
    return 0;
}
