#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarrowin {

// Base64 (RFC 4648, the standard alphabet) of bytes, with its "=" padding or without.
std::string Base64Encode(std::string_view bytes, bool padding);

// Base64 without trailing "=", as every Base64 field of the packet is written.
inline std::string SpaBase64(std::string_view bytes) {
    return Base64Encode(bytes, false);
}

// The bytes of a key written in Base64, or nothing when the text is not Base64: any character
// outside the standard alphabet, or "=" other than as one or two final characters of a text whose
// length is a multiple of four. Without padding any length is taken, the bits that make no whole
// byte dropped. The caller wipes the result (it holds a key).
std::optional<std::string> DecodeKeyBase64(std::u16string_view text);

} // namespace tarrowin
