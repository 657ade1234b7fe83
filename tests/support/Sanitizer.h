#pragma once

namespace tarrowin::test {

// Whether this build runs under the address sanitizer, whose shadow memory some checks cannot
// live with (locked memory, reading a process's whole memory).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
inline constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
inline constexpr bool kAddressSanitizer = false;
#endif

} // namespace tarrowin::test
