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

// Clears, on the calling thread, what code that handled secrets leaves outside their owners: the
// vector registers, which keep the last bytes that copies and comparisons moved through them (the
// dynamic linker's first-call trampoline and a signal frame store them all on the stack), and the
// stack below the caller, where finished calls left their locals and such stored registers. For a
// point after which those secrets are gone for good, before a long run without them.
void ScrubStackAndRegisters() noexcept;

} // namespace tarrowin
