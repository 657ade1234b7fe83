#pragma once

#include "common/SecretText.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace tarrowin::test {

// What a secret owner's storage held as it was released: just before its wipe and just after.
struct Released {
    QByteArray before;
    QByteArray after;
};

// Records every release of a secret owner's storage while it lives. One at a time: the owners
// report to a single watch.
class ReleasedSecrets {
public:
    ReleasedSecrets();
    ~ReleasedSecrets();
    ReleasedSecrets(const ReleasedSecrets&) = delete;
    ReleasedSecrets& operator=(const ReleasedSecrets&) = delete;

    const QList<Released>& list() const;
    // How many released storages held the text's UTF-16 code units before their wipe.
    qsizetype held(const QString& text) const;
    // Whether every released storage held only zeros after its wipe.
    bool allWiped() const;
};

// The bytes of a text's UTF-16 code units, as a secret owner stores them.
QByteArray Utf16Bytes(const QString& text);

bool AllZero(const QByteArray& bytes);

} // namespace tarrowin::test
