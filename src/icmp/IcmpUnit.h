#pragma once

#include "icmp/HostLookup.h"
#include "icmp/IcmpApi.h"
#include "icmp/SocketStartup.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarrowin {

using platform::PIcmpEchoReply;
using platform::PIPOptionInformation;
using platform::TIcmpEchoReply;
using platform::TIPOptionInformation;

class Ticmp;

// Receives the component and an error text of its set-up or tear-down.
using TOnErrorEvent = std::function<void(Ticmp& Sender, const std::string& AnError)>;

// Sends ICMP echo requests to one IPv4 target and keeps the target's name and address in step.
// It never throws: set-up and tear-down problems go to OnError, a ping's outcome to Status.
class Ticmp : public QObject {
    Q_OBJECT

public:
    // Outcomes of ping kept in Status; a successful ping leaves Status as it was.
    enum : std::int32_t {
        StatusNone = 0,        // no outcome yet
        StatusNoReply = 1,     // the echo request got no reply
        StatusNotResolved = 2, // the target was not resolved
        StatusNoIcmpHandle = 3 // no ICMP socket could be opened at construction; nothing was sent
    };

    static constexpr std::uint32_t INADDR_NONE_VALUE = 0xFFFFFFFFu;

    explicit Ticmp(QObject* AOwner = nullptr, IcmpNameLookup& lookup = SystemNameLookup());
    ~Ticmp() override;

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
    // The reply buffer: one reply record followed by the echoed data.
    PIcmpEchoReply pIPEchoReply() const { return _pIPEchoReply; }

    // Resolves the target if needed and sends one echo request. Returns pIPEchoReply when a
    // reply came, else nullptr with Status set.
    PIcmpEchoReply ping();

private:
    bool ResolveTarget();
    void ReportError(const std::string& text);

    TOnErrorEvent FOnError;
    platform::TWSAData _wsadata;
    platform::TIcmpCreateFile _IcmpCreateFile = nullptr;
    platform::TIcmpCloseHandle _IcmpCloseHandle = nullptr;
    platform::TIcmpSendEcho _IcmpSendEcho = nullptr;
    SocketHandle _hICMP; // the ICMP socket, closed when the component goes
    std::int32_t _nPkts = 0;
    bool _StaleName = true;
    std::uint32_t _TimeOut = 3000;
    std::uint32_t _Address = INADDR_NONE_VALUE;
    std::string _HostName;
    std::string _HostIP;
    std::optional<THostEntry> _Phe;
    TIPOptionInformation _IPOptions;
    std::unique_ptr<std::uint8_t[]> _pEchoReplyData;
    std::int32_t _EchoReplySize = 0;
    std::int32_t _EchoRequestSize = 0;
    std::unique_ptr<std::uint8_t[]> _pEchoRequestData;
    std::unique_ptr<std::uint8_t[]> _replyBuffer; // the storage _pIPEchoReply lives in
    PIcmpEchoReply _pIPEchoReply = nullptr;
    std::int32_t _status = StatusNone;
    bool _AlwaysResolve = false;
    IcmpNameLookup& _lookup;
};

} // namespace tarrowin
