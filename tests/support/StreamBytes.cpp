/*
 * Drains a descriptor into a string with repeated reads, and makes repeatable filler bytes from a
 * seeded generator.
 */
#include "support/StreamBytes.h"

#include <random>

#include <unistd.h>

namespace tarrowin::test {

std::string ReadToEnd(int fd) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string RandomBytes(int size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    // Each byte is the low eight bits of one 32-bit result.
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

} // namespace tarrowin::test
