#include "support/ReleasedSecrets.h"

#include <algorithm>

namespace tarrowin::test {

namespace {

QList<Released> g_released;

void Note(SecretBuffer::Release stage, const char* storage, std::size_t capacity) {
    const QByteArray bytes(storage, static_cast<qsizetype>(capacity));
    if (stage == SecretBuffer::Release::AboutToWipe)
        g_released.append({bytes, {}});
    else
        g_released.last().after = bytes;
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

const QList<Released>& ReleasedSecrets::list() const {
    return g_released;
}

qsizetype ReleasedSecrets::held(const QString& text) const {
    const QByteArray bytes = Utf16Bytes(text);
    return std::count_if(g_released.begin(), g_released.end(),
                         [&bytes](const Released& r) { return r.before.contains(bytes); });
}

bool ReleasedSecrets::allWiped() const {
    return std::all_of(g_released.begin(), g_released.end(),
                       [](const Released& r) { return AllZero(r.after); });
}

QByteArray Utf16Bytes(const QString& text) {
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), 2 * text.size());
}

bool AllZero(const QByteArray& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

} // namespace tarrowin::test
