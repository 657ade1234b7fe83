#pragma once

#include <string>

namespace tarrowin::test {

// Everything a descriptor gives until the end of its stream (or an error).
std::string ReadToEnd(int fd);

// size bytes that look random, the same for the same seed.
std::string RandomBytes(int size, unsigned seed);

} // namespace tarrowin::test
