/*
 * Declares the starting Blowfish tables that ScheduleKey copies before mixing in the key.
 */
#pragma once

#include <array>
#include <cstdint>

namespace tarrowin::blowfish_tables {

extern const std::array<std::uint32_t, 18> InitialP;
extern const std::array<std::array<std::uint32_t, 256>, 4> InitialS;

} // namespace tarrowin::blowfish_tables
