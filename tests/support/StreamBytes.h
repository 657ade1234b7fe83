#pragma once

#include <QByteArray>

namespace tarrowin::test {

// Everything a descriptor gives until the end of its stream (or an error).
QByteArray ReadToEnd(int fd);

// size bytes that look random, the same for the same seed.
QByteArray RandomBytes(int size, unsigned seed);

} // namespace tarrowin::test
