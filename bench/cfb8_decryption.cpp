// 8-bit CFB decryption throughput beside pycryptodome's Blowfish CFB (segment size 8) on the same
// cipher text in the same run: the cipher bytes of a profile text of 10,000 entries (about 950 KB),
// under the same key and initial vector; both results must be the same bytes. Ours is measured as the
// profile file uses it (several blocks at a time, a long text split between the cores), on one thread,
// and the encryption beside it (block after block, as the mode needs).
//   build/bench/bench_cfb8_decryption [ROUNDS]
// pycryptodome comes from Debian's python3-pycryptodome (module Cryptodome), run by /usr/bin/python3.

#include "Pycryptodome.h"
#include "app/QtText.h"
#include "profiles/ProfileList.h"
#include "profiles/crypto/BlowfishCipher.h"

#include <QCryptographicHash>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>

using namespace tarrowin;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kEntries = 10000;

std::uint8_t* Bytes(QByteArray& a) {
    return reinterpret_cast<std::uint8_t*>(a.data());
}

// Best of rounds, in seconds.
double Best(int rounds, const std::function<void()>& work) {
    double best = std::numeric_limits<double>::max();
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

QByteArray ProfileTextBytes() {
    QStringList lines;
    for (int i = 0; i < kEntries; ++i)
        lines << QtText(MakeProfileEntry(
            CoreText(QStringLiteral("profile%1").arg(i, 5, 10, QLatin1Char('0'))),
            CoreText(QStringLiteral("192.0.2.%1").arg(i % 254 + 1)), u"PKT7000U7001D200T7002"));
    const QString text = QtText(ProfileText(CoreTexts(lines)));
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), 2 * text.size());
}

void Report(const char* what, std::size_t bytes, double seconds) {
    std::printf("  %-44s %8.2f ms  %7.1f MB/s\n", what, seconds * 1e3, bytes / seconds / 1e6);
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    QByteArray key(32, '\0'), iv(8, '\0');
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<char>(i * 7 + 1);
    for (int i = 0; i < 8; ++i)
        iv[i] = static_cast<char>(0xA0 + i);
    TBlowfish cipher;
    cipher.Init(Bytes(key), 256, Bytes(iv));

    const QByteArray plain = ProfileTextBytes();
    const auto size = static_cast<std::size_t>(plain.size());
    QByteArray cipherText(plain.size(), '\0');
    const double encrypt = Best(rounds, [&] {
        cipher.Reset();
        cipher.EncryptCFB8bit(reinterpret_cast<const std::uint8_t*>(plain.constData()), Bytes(cipherText),
                              size);
    });
    QByteArray out(plain.size(), '\0');
    const auto decrypt = [&] {
        cipher.Reset();
        cipher.DecryptCFB8bit(Bytes(cipherText), Bytes(out), size);
    };
    const double ours = Best(rounds, decrypt);
    const bool same = out == plain;
    const Cfb8Threads machine = cipher.DecryptThreads;
    cipher.DecryptThreads = {1, machine.minBytesPerThread};
    const double oneThread = Best(rounds, decrypt);

    std::printf("Blowfish CFB-8 over %zu bytes (profile text of %d entries), best of %d rounds:\n", size,
                kEntries, rounds);
    Report("ours, decrypt (interleaved, all cores)", size, ours);
    Report("ours, decrypt (interleaved, one thread)", size, oneThread);
    Report("ours, encrypt (block after block)", size, encrypt);
    if (!same) {
        std::printf("error: our decryption did not give the text back\n");
        return 1;
    }

    const auto theirs = bench::PycryptodomeDecrypt(key, iv, cipherText, rounds);
    if (!theirs) {
        std::printf("  pycryptodome not available (package python3-pycryptodome)\n");
        return 0;
    }
    Report("pycryptodome, decrypt", size, theirs->seconds);
    const bool sameBytes = QCryptographicHash::hash(out, QCryptographicHash::Md5).toHex() == theirs->md5;
    std::printf("  same bytes as pycryptodome: %s\n", sameBytes ? "yes" : "NO");
    std::printf("ratio decrypt throughput ours/pycryptodome:              %.2f (goal >= 2)\n",
                theirs->seconds / ours);
    std::printf("ratio decrypt throughput ours (one thread)/pycryptodome: %.2f\n",
                theirs->seconds / oneThread);
    return sameBytes ? 0 : 1;
}
