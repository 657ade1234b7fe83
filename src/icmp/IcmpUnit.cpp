/*
 * Pings one IPv4 host: ping resolves the target when needed, sends one echo through the probe and
 * copies the answer into a reply record the object owns. Writing the address or host name marks
 * the target stale, which leaves the lookup to the next ping.
 */
#include "icmp/IcmpUnit.h"

#include "common/Text.h"
#include "knock/HostResolver.h"

#include <arpa/inet.h>

#include <algorithm>

namespace tarrowin {

void Ticmp::SetAddress(std::uint32_t value) {
    _StaleName = true;
    _Address = value;
    _HostName = _HostIP = SocketAddress::IPv4(ntohl(value)).text();
}

void Ticmp::SetHostName(const std::string& value) {
    _StaleName = true;
    _HostName = value;
    _HostIP.clear();
    _Address = INADDR_NONE_VALUE;
}

bool Ticmp::ResolveTarget() {
    if (_HostName.empty() && _Address == 0)
        return false;
    // Once resolved, a target keeps its address for later pings until a setter marks it stale,
    // unless AlwaysResolve is set.
    if (!_AlwaysResolve && !_StaleName)
        return true;
    const std::u16string host = Utf16(_HostName);
    SocketAddress target;
    try {
        target = _resolver.resolve(host, IpFamily::IPv4);
    } catch (const Exception&) {
        _Address = INADDR_NONE_VALUE;
        return false;
    }
    _Address = reinterpret_cast<const sockaddr_in*>(target.get())->sin_addr.s_addr;
    _StaleName = false;
    _HostIP = target.text();
    // An address's name, if it has one, comes from a reverse lookup.
    const std::optional<std::u16string> name = LiteralIPv4(host) ? _resolver.nameOf(target) : host;
    _HostName = name ? Utf8(*name) : "Name unavailable";
    _Phe = name ? std::optional(THostEntry{_HostName, {_Address}}) : std::nullopt;
    return true;
}

PIcmpEchoReply Ticmp::ping() {
    if (!ResolveTarget()) {
        _status = StatusNotResolved;
        return nullptr;
    }
    // _Address is kept in network byte order, while the socket address is built from host order.
    const EchoResult result = _probe.send(SocketAddress::IPv4(ntohl(_Address)), _pEchoRequestData, _TimeOut,
                                          _IPOptions.TTL, _IPOptions.TOS);
    _nPkts = result.outcome == EchoResult::Reply ? 1 : 0;
    if (result.outcome == EchoResult::NoSocket && FOnError)
        FOnError(*this, "ICMPCreateFile failure: INVALID_HANDLE_VALUE");
    if (_nPkts == 0) {
        _status = result.outcome == EchoResult::NoSocket ? StatusNoIcmpHandle : StatusNoReply;
        return nullptr;
    }
    _reply.Address = reinterpret_cast<const sockaddr_in*>(result.from.get())->sin_addr.s_addr;
    _reply.RTT = result.rttMs;
    // The reply area keeps its initial size of one byte, so longer echoed data is cut: 4 bytes
    // received give a DataSize of 1.
    _reply.DataSize = static_cast<std::uint16_t>(std::min(result.data.size(), _pEchoReplyData.size()));
    std::copy_n(result.data.begin(), _reply.DataSize, _pEchoReplyData.begin());
    _reply.Options = TIPOptionInformation{result.ttl};
    // Points to the object's own record, which the next answered ping overwrites.
    return _pIPEchoReply;
}

} // namespace tarrowin
