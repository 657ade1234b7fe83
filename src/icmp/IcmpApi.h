#pragma once

#include "common/SocketHandle.h"

#include <cstdint>

// The ICMP echo interface the probe component is written against: its records and its three entry
// points, implemented over Linux ICMP sockets (IcmpApi.cpp).
namespace tarrowin::platform {

// Options of an echo request.
struct TIPOptionInformation {
    std::uint8_t TTL = 0;
    std::uint8_t TOS = 0;
    std::uint8_t Flags = 0; // IP_FLAG_DF: do not fragment
    std::uint8_t OptionsSize = 0;
    std::uint8_t* OptionsData = nullptr;
};
using PIPOptionInformation = TIPOptionInformation*;

constexpr std::uint8_t IP_FLAG_DF = 0x02;

// One echo reply; the echoed data follows the record in the reply buffer and Data points to it.
struct TIcmpEchoReply {
    std::uint32_t Address = 0; // network byte order
    std::uint32_t Status = 0;  // IP_SUCCESS for an echo reply
    std::uint32_t RTT = 0;     // milliseconds
    std::uint16_t DataSize = 0;
    std::uint16_t Reserved = 0;
    void* Data = nullptr;
    TIPOptionInformation Options; // of the reply packet
};
using PIcmpEchoReply = TIcmpEchoReply*;

constexpr std::uint32_t IP_SUCCESS = 0;

// An ICMP handle is an open ICMP socket, owned by a SocketHandle.
using TIcmpHandle = int;

using TIcmpCreateFile = SocketHandle (*)();
using TIcmpCloseHandle = bool (*)(SocketHandle& handle);
// Sends one echo request to destination (network byte order) and waits up to timeoutMs for its
// answer. Returns the number of replies placed in replyBuffer: 1, or 0 for none.
using TIcmpSendEcho = std::uint32_t (*)(TIcmpHandle handle, std::uint32_t destination,
                                        const void* requestData, std::uint16_t requestSize,
                                        const TIPOptionInformation* options, void* replyBuffer,
                                        std::uint32_t replySize, std::uint32_t timeoutMs);

// Opens an ICMP socket; a closed handle when none may be opened.
SocketHandle IcmpCreateFile();
// Closes the socket; false when it was not open.
bool IcmpCloseHandle(SocketHandle& handle);
std::uint32_t IcmpSendEcho(TIcmpHandle handle, std::uint32_t destination, const void* requestData,
                           std::uint16_t requestSize, const TIPOptionInformation* options, void* replyBuffer,
                           std::uint32_t replySize, std::uint32_t timeoutMs);

} // namespace tarrowin::platform
