#include "profiles/crypto/FeedbackModes.h"

#include "common/SecureWipe.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace tarrowin {

namespace {

// Cipher text is taken in chunks of this many bytes: small enough to stay in the first-level cache,
// large enough that the keystream call costs nothing beside the blocks.
constexpr std::size_t kChunkBytes = 512;

void StoreBigEndian64(std::uint64_t value, std::uint8_t* bytes) {
    for (int i = 7; i >= 0; --i, value >>= 8)
        bytes[i] = static_cast<std::uint8_t>(value);
}

// The register after `offset` cipher bytes: the last eight bytes of the feedback followed by them.
std::uint64_t RegisterAt(std::uint64_t feedback, const std::uint8_t* in, std::size_t offset) {
    std::uint64_t reg = feedback;
    for (std::size_t i = offset < 8 ? 0 : offset - 8; i < offset; ++i)
        reg = reg << 8 | in[i];
    return reg;
}

// One stretch of cipher text from a known register. Each chunk is copied behind the previous eight
// cipher bytes before anything is written, so decrypting in place loses no cipher byte still needed.
void DecryptStretch(const Cfb8Keystream& keystream, std::uint64_t reg, const std::uint8_t* in,
                    std::uint8_t* out, std::size_t size) {
    std::uint8_t windows[8 + kChunkBytes];
    std::uint8_t stream[kChunkBytes];
    StoreBigEndian64(reg, windows);
    for (std::size_t done = 0; done < size;) {
        const std::size_t n = std::min(kChunkBytes, size - done);
        std::memcpy(windows + 8, in + done, n);
        keystream(windows, n, stream);
        for (std::size_t j = 0; j < n; ++j)
            out[done + j] = windows[8 + j] ^ stream[j];
        std::memmove(windows, windows + n, 8);
        done += n;
    }
    SecureFill(stream, sizeof stream, 0);
}

} // namespace

void DecryptCfb8(const Cfb8Keystream& keystream, std::uint64_t& feedback, const std::uint8_t* in,
                 std::uint8_t* out, std::size_t size, const Cfb8Threads& threads) {
    const unsigned cores =
        threads.maxThreads ? threads.maxThreads : std::max(1u, std::thread::hardware_concurrency());
    const std::size_t byCount = size / std::max<std::size_t>(1, threads.minBytesPerThread);
    const auto parts = static_cast<std::size_t>(std::clamp<std::size_t>(byCount, 1, cores));

    // Every stretch's starting register, and the final one, are read before any byte is written.
    std::vector<std::size_t> starts(parts + 1);
    std::vector<std::uint64_t> registers(parts + 1);
    for (std::size_t p = 0; p <= parts; ++p) {
        starts[p] = size / parts * p;
        registers[p] = RegisterAt(feedback, in, starts[p]);
    }
    starts[parts] = size;
    registers[parts] = RegisterAt(feedback, in, size);

    std::vector<std::thread> helpers;
    helpers.reserve(parts - 1);
    // Helpers still running are joined on every way out, an exception included.
    struct JoinAll {
        std::vector<std::thread>& threads;
        ~JoinAll() {
            for (std::thread& thread : threads)
                if (thread.joinable())
                    thread.join();
        }
    } joinAll{helpers};
    for (std::size_t p = 1; p < parts; ++p) {
        auto work = [&, p] {
            DecryptStretch(keystream, registers[p], in + starts[p], out + starts[p],
                           starts[p + 1] - starts[p]);
        };
        try {
            helpers.emplace_back(work);
        } catch (...) {
            work(); // no thread to be had: this one does the stretch
        }
    }
    DecryptStretch(keystream, registers[0], in, out, starts[1]);
    feedback = registers[parts];
}

} // namespace tarrowin
