#pragma once

#include <array>
#include <cstdint>

namespace tarrowin::haval_tables {

extern const std::array<std::uint32_t, 8> InitialState;
// Index of the message word each of the 32 steps of a pass reads, for passes 1 to 5.
extern const std::array<std::array<std::uint8_t, 32>, 5> WordOrder;
// The constant each step of a pass adds, for passes 1 to 5 (pass 1: none).
extern const std::array<std::array<std::uint32_t, 32>, 5> RoundConstant;

} // namespace tarrowin::haval_tables
