// Base64 decoding never fails, yields one to three bytes per whole group of four, ignores a trailing
// partial group (such as CR LF), and gives back exactly what the encoder wrote.

#include "profiles/crypto/Base64Coding.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string decoded = tarrowin::Base64Decode(input);
    const std::size_t groups = input.size() / 4;
    if (decoded.size() < groups || decoded.size() > 3 * groups)
        std::abort();
    const std::string wholeGroups = input.substr(0, 4 * groups);
    if (tarrowin::Base64Decode(wholeGroups) != decoded ||
        tarrowin::Base64Decode(wholeGroups + "\r\n") != decoded)
        std::abort();
    if (tarrowin::Base64Decode(tarrowin::Base64Encode(input)) != input)
        std::abort();
    return 0;
}
