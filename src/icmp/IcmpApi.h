#pragma once

#include <cstdint>
#include <string_view>

// The ICMP echo interface the probe component is written against: its records, its three entry
// points and the loader that hands them out. Implemented over Linux ICMP sockets (IcmpApi.cpp).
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

// An ICMP handle is an open ICMP socket.
using TIcmpHandle = int;
constexpr TIcmpHandle INVALID_HANDLE_VALUE = -1;

using TIcmpCreateFile = TIcmpHandle (*)();
using TIcmpCloseHandle = bool (*)(TIcmpHandle handle);
// Sends one echo request to destination (network byte order) and waits up to timeoutMs for its
// answer. Returns the number of replies placed in replyBuffer: 1, or 0 for none.
using TIcmpSendEcho = std::uint32_t (*)(TIcmpHandle handle, std::uint32_t destination,
                                        const void* requestData, std::uint16_t requestSize,
                                        const TIPOptionInformation* options, void* replyBuffer,
                                        std::uint32_t replySize, std::uint32_t timeoutMs);

// The loader: "icmp.dll" is the one library it knows, and it is built into the program.
struct TModule;
using HMODULE = const TModule*;
using FARPROC = void (*)();

HMODULE LoadLibraryW(std::wstring_view fileName);
// "IcmpCreateFile", "IcmpCloseHandle" or "IcmpSendEcho"; nullptr for any other name.
FARPROC GetProcAddress(HMODULE module, std::string_view procName);
bool FreeLibrary(HMODULE module);

} // namespace tarrowin::platform
