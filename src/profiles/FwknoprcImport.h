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
    std::vector<std::u16string> passedOver; // variables left out that change nothing in the packet
    bool holdsKeys = false;                 // a key variable applies to it (its own or [default]'s)
    std::vector<std::u16string> keysFromDefault; // the key variables it takes from [default]
};

struct FwknoprcImport {
    std::vector<FwknopStanza> stanzas;      // every stanza but [default], in the file's order
    std::vector<std::u16string> defaultKeys; // the key variables [default] holds
};

// Reads an .fwknoprc: "[name]" stanzas of "VARIABLE value" lines ("#" starts a comment); the
// "[default]" stanza gives its values to every other stanza and is no profile itself. Every
// variable of a stanza either goes into its command, matches what the "SP" strategy does anyway
// (USE_HMAC Y, DIGEST_TYPE SHA256, ...), changes nothing in the packet (VERBOSE: passed over and
// listed), or skips the stanza with the variable named: those this client cannot send (GPG, a
// transport other than UDP, no HMAC key, another digest or encryption mode, an allow address from
// a web service, ...) and those it does not know. A stanza that names no server when no host is
// given, or no ACCESS, is skipped too.
FwknoprcImport ImportFwknoprc(std::u16string_view rcText, std::u16string_view host);

} // namespace tarrowin
