#pragma once

#include "profiles/ProfileList.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrowin {

// One stanza of an fwknop client's .fwknoprc: the "SP" profile that sends its request, or why
// there is none.
struct FwknopStanza {
    std::u16string name;                // the stanza's name
    std::optional<TProfileEntry> entry; // name, host (SPA_SERVER, else the given host), "SP" command
    std::u16string skipped;             // why this client cannot send the stanza's request
};

// Reads an .fwknoprc: "[name]" stanzas of "VARIABLE value" lines ("#" starts a comment); the
// "[default]" stanza gives its values to every other stanza and is no profile itself. A stanza
// is skipped when it needs what the "SP" strategy does not do: GPG, a transport other than UDP,
// no HMAC key, digests other than SHA-256, another encryption mode, an allow address that is no
// IPv4 address; or when it names no server and no host is given, or no ACCESS.
std::vector<FwknopStanza> ImportFwknoprc(std::u16string_view rcText, std::u16string_view host);

} // namespace tarrowin
