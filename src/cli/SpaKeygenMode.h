#pragma once

#include "cli/CliMode.h"
#include "spa/SpaCrypto.h"

#include <string>

namespace tarrowin::cli {

inline constexpr const char* SpaKeygenUsage = "--spa-keygen [--add NAME HOST 'SP A:...']";

// Prints a new key pair as the server's access.conf stanza and the matching "SP" command.
int RunSpaKeygenMode(const Arguments& args);

// The server's access.conf stanza for a key pair (Base64 texts); the caller wipes it.
std::string AccessStanza(const std::string& key, const std::string& hmacKey, DigestKind digest);

} // namespace tarrowin::cli
