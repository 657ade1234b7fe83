#include "icmp/IcmpUnit.h"

#include <arpa/inet.h>

#include <cstring>
#include <new>

namespace tarrowin {

namespace {

constexpr std::uint8_t kRequestByte = 0xAA;
constexpr std::uint8_t kDefaultTtl = 64;

std::string DottedText(std::uint32_t address) {
    in_addr a{};
    a.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    return ::inet_ntop(AF_INET, &a, text, sizeof text) ? text : std::string();
}

} // namespace

// The entry points are built in, so the table is filled directly; its check stays so that a
// set-up problem (in practice only a refused ICMP socket) takes its usual way.
Ticmp::Ticmp(QObject* AOwner, IcmpNameLookup& lookup) : QObject(AOwner), _lookup(lookup) {
    using namespace platform;
    if (const int result = WSAStartup(0x0101, &_wsadata); result != 0)
        ReportError("Error Initializing WinSock Stat:" + std::to_string(result));

    _IcmpCreateFile = &IcmpCreateFile;
    _IcmpCloseHandle = &IcmpCloseHandle;
    _IcmpSendEcho = &IcmpSendEcho;
    if (!_IcmpCreateFile || !_IcmpCloseHandle || !_IcmpSendEcho) {
        ReportError("Error loading ICMP functions (one or more Nil)");
    } else {
        _hICMP = _IcmpCreateFile();
        if (!_hICMP.isOpen())
            ReportError("ICMPCreateFile failure: INVALID_HANDLE_VALUE");
    }

    _IPOptions = TIPOptionInformation{};
    _IPOptions.TTL = kDefaultTtl;

    _EchoRequestSize = 1;
    _pEchoReplyData = std::make_unique<std::uint8_t[]>(_EchoRequestSize);
    _EchoReplySize = _EchoRequestSize + static_cast<std::int32_t>(sizeof(TIcmpEchoReply));
    _pEchoRequestData = std::make_unique<std::uint8_t[]>(_EchoRequestSize);
    _replyBuffer = std::make_unique<std::uint8_t[]>(_EchoReplySize);
    std::memset(_pEchoRequestData.get(), kRequestByte, _EchoRequestSize);
    _pIPEchoReply = new (_replyBuffer.get()) TIcmpEchoReply{};
    _pIPEchoReply->Data = _pEchoReplyData.get();

    _HostName.clear();
    _HostIP.clear();
    _Address = INADDR_NONE_VALUE;
    _TimeOut = 3000;
    _AlwaysResolve = false;
    _StaleName = true;
}

Ticmp::~Ticmp() {
    _pIPEchoReply = nullptr;
    _replyBuffer.reset();
    _pEchoReplyData.reset();
    _pEchoRequestData.reset();
    if (_hICMP.isOpen() && _IcmpCloseHandle)
        _IcmpCloseHandle(_hICMP);
    if (platform::WSACleanup() != 0)
        ReportError("Error freeing winsock");
}

void Ticmp::SetAddress(std::uint32_t value) {
    _StaleName = true;
    _Address = value;
    _HostName = DottedText(value);
    _HostIP = _HostName;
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
    if (!_AlwaysResolve && !_StaleName)
        return true;
    _Address = ::inet_addr(_HostName.c_str());
    if (_Address == INADDR_NONE_VALUE) {
        // Also "255.255.255.255": inet_addr cannot tell it from a failure.
        _Phe = _lookup.HostByName(_HostName);
        if (!_Phe || _Phe->Addresses.empty())
            return false;
        _StaleName = false;
        _Address = _Phe->Addresses.front();
        _HostName = _Phe->Name;
        _HostIP = DottedText(_Address);
        return true;
    }
    _Phe = _lookup.HostByAddr(_Address);
    _HostName = _Phe ? _Phe->Name : "Name unavailable";
    _StaleName = false;
    _HostIP = DottedText(_Address);
    return true;
}

PIcmpEchoReply Ticmp::ping() {
    if (!ResolveTarget()) {
        _status = StatusNotResolved;
        return nullptr;
    }
    if (!_IcmpSendEcho || !_hICMP.isOpen()) {
        _nPkts = 0;
        _status = StatusNoIcmpHandle;
        return nullptr;
    }
    _nPkts = static_cast<std::int32_t>(_IcmpSendEcho(
        _hICMP.fd(), _Address, _pEchoRequestData.get(), static_cast<std::uint16_t>(_EchoRequestSize),
        &_IPOptions, _pIPEchoReply, static_cast<std::uint32_t>(_EchoReplySize), _TimeOut));
    if (_nPkts != 0)
        return _pIPEchoReply;
    _status = StatusNoReply;
    return nullptr;
}

void Ticmp::ReportError(const std::string& text) {
    if (FOnError)
        FOnError(*this, text);
}

} // namespace tarrowin
