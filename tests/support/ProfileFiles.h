#pragma once

#include "support/TestText.h"

#include <optional>

namespace tarrowin::test {

// Writes a profile file of these lines under password, as the client saves one.
void MakeProfileFile(const AnyText& path, const TextList& lines, const AnyText& password);
void MakeProfileFile(const AnyText& path, std::initializer_list<AnyText> lines, const AnyText& password);

// The lines of the profile file at path, unlocked as the start-up flow does; nothing when there is
// no usable profile file or the password does not open it.
std::optional<TextList> UnlockedLines(const AnyText& path, const AnyText& password);

} // namespace tarrowin::test
