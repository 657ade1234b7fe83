#pragma once

#include <cstddef>
#include <cstdint>

namespace tarrowin {

// Fills memory in a way the compiler may not drop as a dead store, for key material that is about
// to be released.
inline void SecureFill(void* data, std::size_t size, std::uint8_t value) {
    volatile auto* p = static_cast<volatile std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i)
        p[i] = value;
}

} // namespace tarrowin
