/*
 * Collects what secret buffers hold around their wipe. The constructor installs Note as the
 * release watch, Note fills g_released, and the queries read it. The list is global because the
 * watch gets no recorder passed to it, so a second live recorder would clear the first one's list.
 */
#include "support/ReleasedSecrets.h"

#include <algorithm>

namespace tarrowin::test {

namespace {

std::vector<Released> g_released;

void Note(SecretBuffer::Release stage, const char* storage, std::size_t capacity) {
    std::string bytes(storage, capacity);
    // The stage before the wipe opens an entry and the other stage completes the newest one, so
    // the two must come in pairs.
    if (stage == SecretBuffer::Release::AboutToWipe)
        g_released.push_back({std::move(bytes), {}});
    else
        g_released.back().after = std::move(bytes);
}

} // namespace

ReleasedSecrets::ReleasedSecrets() {
    g_released.clear();
    SecretBuffer::SetReleaseWatch(Note);
}

ReleasedSecrets::~ReleasedSecrets() {
    SecretBuffer::SetReleaseWatch(nullptr);
    g_released.clear();
}

const std::vector<Released>& ReleasedSecrets::list() const {
    return g_released;
}

std::ptrdiff_t ReleasedSecrets::held(const AnyText& text) const {
    const std::string bytes = Utf16Bytes(text.value);
    return std::count_if(g_released.begin(), g_released.end(),
                         [&bytes](const Released& r) { return r.before.find(bytes) != std::string::npos; });
}

bool ReleasedSecrets::allWiped() const {
    // Also true when nothing was released, so a test should check list() or held() too.
    return std::all_of(g_released.begin(), g_released.end(),
                       [](const Released& r) { return AllZero(r.after); });
}

std::string Utf16Bytes(std::u16string_view text) {
    // Two bytes per code unit in the machine's byte order: u"A" gives 41 00 on a little-endian
    // one.
    return std::string(reinterpret_cast<const char*>(text.data()), 2 * text.size());
}

bool AllZero(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

} // namespace tarrowin::test
