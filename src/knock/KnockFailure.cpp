/*
 * Recognises the failure by a marker inside its message text, not by its type or code.
 */
#include "knock/KnockFailure.h"

#include "knock/SocketError.h"

namespace tarrowin {

void ReportKnockFailure(const Exception& failure, KnockContext& ctx) {
    if (failure.message().contains(QLatin1String(HostNotFoundMarker))) {
        ctx.showMessage(QStringLiteral("Host not found"));
        ctx.appendLog(failure.message());
    }
}

} // namespace tarrowin
