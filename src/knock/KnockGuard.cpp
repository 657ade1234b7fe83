/*
 * Runs one attempt inside a catch for Exception and passes what it catches to the reporter, which
 * decides by message text.
 */
#include "knock/KnockGuard.h"

#include "knock/SocketError.h"

namespace tarrowin {

void ReportKnockFailure(const Exception& failure, KnockContext& ctx) {
    if (failure.message().find(HostNotFoundMarker) != std::u16string::npos) {
        ctx.showMessage(std::u16string(HostNotFoundMessage));
        ctx.appendLog(failure.message());
    }
}

void GuardedKnock(KnockAttempt attempt, std::int32_t port, KnockContext& ctx, const HostResolver& resolver,
                  IpFamily family) {
    const std::u16string host = ctx.hostText();
    try {
        // The mask wraps an out-of-range port instead of refusing it: 65537 becomes 1.
        attempt(host, static_cast<std::uint16_t>(port & 0xFFFF), resolver, family);
    } catch (const Exception& failure) {
        ReportKnockFailure(failure, ctx);
    }
}

} // namespace tarrowin
