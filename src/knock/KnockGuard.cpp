#include "knock/KnockGuard.h"

#include "knock/SocketError.h"

namespace tarrowin {

void ReportKnockFailure(const Exception& failure, KnockContext& ctx) {
    if (failure.message().contains(QLatin1String(HostNotFoundMarker))) {
        ctx.showMessage(QString::fromLatin1(HostNotFoundMessage));
        ctx.appendLog(failure.message());
    }
}

void GuardedKnock(KnockAttempt attempt, qint32 port, KnockContext& ctx, const HostResolver& resolver,
                  IpFamily family) {
    const QString host = ctx.hostText();
    try {
        attempt(host, static_cast<quint16>(port & 0xFFFF), resolver, family);
    } catch (const Exception& failure) {
        ReportKnockFailure(failure, ctx);
    }
}

} // namespace tarrowin
