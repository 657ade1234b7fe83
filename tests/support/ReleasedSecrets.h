#pragma once

#include "common/Secret.h"
#include "support/TestText.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tarrowin::test {

// What a secret owner's storage held as it was released: just before its wipe and just after.
struct Released {
    std::string before;
    std::string after;
};

// Records every release of a secret owner's storage while it lives. One at a time: the owners
// report to a single watch.
class ReleasedSecrets {
public:
    ReleasedSecrets();
    ~ReleasedSecrets();
    ReleasedSecrets(const ReleasedSecrets&) = delete;
    ReleasedSecrets& operator=(const ReleasedSecrets&) = delete;

    const std::vector<Released>& list() const;
    // How many released storages held the text's UTF-16 code units before their wipe.
    std::ptrdiff_t held(const AnyText& text) const;
    // Whether every released storage held only zeros after its wipe.
    bool allWiped() const;
};

// The bytes of a text's UTF-16 code units, as a secret owner stores them.
std::string Utf16Bytes(std::u16string_view text);

bool AllZero(std::string_view bytes);

} // namespace tarrowin::test
