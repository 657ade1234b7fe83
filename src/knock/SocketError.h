#pragma once

#include "common/Exception.h"
#include "common/Text.h"

namespace tarrowin {

// A failure of a socket call or a name lookup: "Socket Error # " code CR LF description.
class SocketError : public Exception {
public:
    SocketError(int code, std::u16string_view description)
        : Exception(u"Socket Error # " + Number(code) + u"\r\n" + std::u16string(description)), code_(code) {}
    int code() const noexcept { return code_; }

private:
    int code_;
};

// The codes of failed name lookups in the knock's failure texts, mapped from getaddrinfo's (see
// ResolverFailure): not found, temporary failure, non-recoverable failure, no address.
inline constexpr int kHostNotFound = 11001;
inline constexpr int kTryAgain = 11002;
inline constexpr int kNoRecovery = 11003;
inline constexpr int kNoData = 11004;

// The one failure a knock shows to the user is recognised by this marker in its text.
inline constexpr std::u16string_view HostNotFoundMarker = u"Socket Error # 11001";

} // namespace tarrowin
