// Base64 decoding never fails, yields one to three bytes per whole group of four, ignores a trailing
// partial group (such as CR LF), and gives back exactly what the encoder wrote.

#include "profiles/crypto/Base64Coding.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QByteArray decoded = tarrowin::Base64Decode(input);
    const qsizetype groups = input.size() / 4;
    if (decoded.size() < groups || decoded.size() > 3 * groups)
        std::abort();
    const QByteArray wholeGroups = input.left(4 * groups);
    if (tarrowin::Base64Decode(wholeGroups) != decoded ||
        tarrowin::Base64Decode(wholeGroups + "\r\n") != decoded)
        std::abort();
    if (tarrowin::Base64Decode(tarrowin::Base64Encode(input)) != input)
        std::abort();
    return 0;
}
