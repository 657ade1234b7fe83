#pragma once

// pycryptodome's Blowfish CFB decryption (segment size 8) timed in its own process, as the yardstick
// for ours: Debian's python3-pycryptodome, module Cryptodome, run by /usr/bin/python3.

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTemporaryFile>

#include <optional>

namespace bench {

struct PycryptodomeDecryption {
    double seconds; // the best of the rounds
    QByteArray md5; // of the plain text, lower-case hexadecimal
};

// Nothing when pycryptodome cannot be run.
inline std::optional<PycryptodomeDecryption> PycryptodomeDecrypt(const QByteArray& key, const QByteArray& iv,
                                                                 const QByteArray& cipherBytes, int rounds) {
    static const char script[] = R"(
import hashlib, sys, time
from Cryptodome.Cipher import Blowfish
key, iv, path, rounds = bytes.fromhex(sys.argv[1]), bytes.fromhex(sys.argv[2]), sys.argv[3], int(sys.argv[4])
data = open(path, 'rb').read()
best = float('inf')
for _ in range(rounds):
    cipher = Blowfish.new(key, Blowfish.MODE_CFB, iv=iv, segment_size=8)
    start = time.perf_counter()
    out = cipher.decrypt(data)
    best = min(best, time.perf_counter() - start)
print(best, hashlib.md5(out).hexdigest())
)";
    QTemporaryFile data;
    if (!data.open() || data.write(cipherBytes) != cipherBytes.size() || !data.flush())
        return std::nullopt;
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromLatin1(script), QString::fromLatin1(key.toHex()),
                  QString::fromLatin1(iv.toHex()), data.fileName(), QString::number(rounds)});
    if (!python.waitForFinished(600000) || python.exitStatus() != QProcess::NormalExit ||
        python.exitCode() != 0)
        return std::nullopt;
    const QList<QByteArray> answer = python.readAllStandardOutput().trimmed().split(' ');
    if (answer.size() != 2)
        return std::nullopt;
    return PycryptodomeDecryption{answer.at(0).toDouble(), answer.at(1)};
}

} // namespace bench
