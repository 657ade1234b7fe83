#pragma once

#include "common/Exception.h"
#include "knock/NetworkKnock.h"

namespace tarrowin {

// The text a knock shows for a host that cannot be found.
inline constexpr std::u16string_view HostNotFoundMessage = u"Host not found";

// What a knock does with a failure of the network layer: a host that cannot be found is shown
// as "Host not found" and then its whole text is logged; every other failure is dropped.
void ReportKnockFailure(const Exception& failure, KnockContext& ctx);

// One attempt on the wire, to a host text and a 16-bit port; failures are thrown.
using KnockAttempt = void (*)(std::u16string_view host, std::uint16_t port, const HostResolver& resolver,
                              IpFamily family);

// The frame shared by the knocks: reads the host, keeps the low 16 bits of the port, runs the
// attempt and reports its failure as above, so that no network failure leaves the knock.
void GuardedKnock(KnockAttempt attempt, std::int32_t port, KnockContext& ctx, const HostResolver& resolver,
                  IpFamily family);

} // namespace tarrowin
