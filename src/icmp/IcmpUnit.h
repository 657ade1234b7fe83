#pragma once

#include "icmp/EchoProbe.h"
#include "knock/NetworkKnock.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarrowin {

// Options of an echo request (TTL and TOS are what goes out); Flags holds IP_FLAG_DF.
struct TIPOptionInformation {
    std::uint8_t TTL = 0, TOS = 0, Flags = 0, OptionsSize = 0;
    std::uint8_t* OptionsData = nullptr;
};
constexpr std::uint8_t IP_FLAG_DF = 0x02;
constexpr std::uint32_t IP_SUCCESS = 0;

// One echo reply: Address in network byte order, Status IP_SUCCESS, RTT in milliseconds, Data the
// component's reply data area, Options.TTL that of the reply packet where the socket shows it.
struct TIcmpEchoReply {
    std::uint32_t Address = 0, Status = 0, RTT = 0;
    std::uint16_t DataSize = 0, Reserved = 0;
    std::uint8_t* Data = nullptr;
    TIPOptionInformation Options;
};
using PIcmpEchoReply = TIcmpEchoReply*;

// The result of a name or address lookup: the name and the IPv4 addresses (network byte order).
struct THostEntry {
    std::string Name;
    std::vector<std::uint32_t> Addresses;
};

class Ticmp;

using TOnErrorEvent = std::function<void(Ticmp& Sender, const std::string& AnError)>;

// Sends ICMP echo requests to one IPv4 target and keeps the target's name and address in step,
// with the knock's reading of a host. Its socket opens at the first ping. It never throws: a
// socket that cannot be opened goes to OnError, a ping's outcome to Status.
class Ticmp {
public:
    // Outcomes of ping kept in Status (a successful ping leaves it as it was); NoIcmpHandle: no ICMP
    // socket could be opened, nothing was sent.
    enum : std::int32_t { StatusNone, StatusNoReply, StatusNotResolved, StatusNoIcmpHandle };

    static constexpr std::uint32_t INADDR_NONE_VALUE = 0xFFFFFFFFu;

    explicit Ticmp(const HostResolver& resolver = SystemResolver()) : _resolver(resolver) {}
    virtual ~Ticmp() = default;
    Ticmp(const Ticmp&) = delete;
    Ticmp& operator=(const Ticmp&) = delete;

    // Target address in network byte order; writing it makes HostName and HostIP its dotted text.
    std::uint32_t Address() const { return _Address; }
    void SetAddress(std::uint32_t value);
    // Target name or dotted address; writing it clears HostIP and Address until the next resolve.
    const std::string& HostName() const { return _HostName; }
    void SetHostName(const std::string& value);
    // Milliseconds a ping waits for its reply.
    std::uint32_t Timeout() const { return _TimeOut; }
    void SetTimeout(std::uint32_t value) { _TimeOut = value; }
    const std::string& HostIP() const { return _HostIP; }
    void SetHostIP(const std::string& value) { _HostIP = value; }
    const TIPOptionInformation& IPOptions() const { return _IPOptions; }
    void SetIPOptions(const TIPOptionInformation& value) { _IPOptions = value; }
    std::int32_t Status() const { return _status; }
    void SetStatus(std::int32_t value) { _status = value; }
    bool AlwaysResolve() const { return _AlwaysResolve; }
    void SetAlwaysResolve(bool value) { _AlwaysResolve = value; }
    const TOnErrorEvent& OnError() const { return FOnError; }
    void SetOnError(TOnErrorEvent value) { FOnError = std::move(value); }

    // The entry of the last name or address lookup, or nullptr.
    const THostEntry* Phe() const { return _Phe ? &*_Phe : nullptr; }
    // The reply record of the last answered ping.
    PIcmpEchoReply pIPEchoReply() const { return _pIPEchoReply; }

    // Resolves the target if needed and sends one echo request. Returns pIPEchoReply when a
    // reply came, else nullptr with Status set.
    PIcmpEchoReply ping();

private:
    bool ResolveTarget();

    TOnErrorEvent FOnError;
    EchoProbe _probe;
    std::int32_t _nPkts = 0;
    bool _StaleName = true;
    std::uint32_t _TimeOut = 3000;
    std::uint32_t _Address = INADDR_NONE_VALUE;
    std::string _HostName, _HostIP;
    std::optional<THostEntry> _Phe;
    TIPOptionInformation _IPOptions{64}; // a TTL of 64, every other option 0
    std::vector<std::uint8_t> _pEchoReplyData = std::vector<std::uint8_t>(1);
    std::vector<std::uint8_t> _pEchoRequestData = {0xAA}; // one data byte
    TIcmpEchoReply _reply{0, 0, 0, 0, 0, _pEchoReplyData.data(), {}};
    PIcmpEchoReply _pIPEchoReply = &_reply;
    std::int32_t _status = StatusNone;
    bool _AlwaysResolve = false;
    const HostResolver& _resolver;
};

} // namespace tarrowin
