#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tarrowin {

// Fills memory in a way the compiler may not drop as a dead store, for secrets that are about to
// be released: the barrier tells it that the filled bytes are read afterwards.
inline void SecureFill(void* data, std::size_t size, std::uint8_t value) noexcept {
    if (size == 0)
        return;
    std::memset(data, value, size);
    asm volatile("" : : "r"(data) : "memory");
}

} // namespace tarrowin
