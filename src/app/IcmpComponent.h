#pragma once

#include "icmp/IcmpUnit.h"

#include <QObject>

namespace tarrowin {

// The window's echo probe: a Ticmp that the window owns as it owns its controls, and that goes
// with it.
class IcmpComponent : public QObject, public Ticmp {
    Q_OBJECT

public:
    explicit IcmpComponent(QObject* owner) : QObject(owner) {}
};

} // namespace tarrowin
