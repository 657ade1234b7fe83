#pragma once

#include "common/Exception.h"
#include "knock/KnockSequencer.h"

namespace tarrowin {

// What a knock does with a failure of the network layer: a host that cannot be found is shown
// as "Host not found" and then its whole text is logged; every other failure is dropped.
void ReportKnockFailure(const Exception& failure, KnockContext& ctx);

} // namespace tarrowin
