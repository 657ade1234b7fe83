#include "icmp/HostLookup.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>

namespace tarrowin {

namespace {

class SystemLookup final : public IcmpNameLookup {
public:
    std::optional<THostEntry> HostByName(const std::string& name) override {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM; // one entry per address
        hints.ai_flags = AI_CANONNAME;
        addrinfo* found = nullptr;
        if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found)
            return std::nullopt;
        const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
        THostEntry entry;
        entry.Name = found->ai_canonname ? found->ai_canonname : name;
        for (const addrinfo* a = found; a; a = a->ai_next) {
            if (a->ai_family != AF_INET || !a->ai_addr)
                continue;
            const auto address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
            if (std::find(entry.Addresses.begin(), entry.Addresses.end(), address) == entry.Addresses.end())
                entry.Addresses.push_back(address);
        }
        if (entry.Addresses.empty())
            return std::nullopt;
        return entry;
    }

    std::optional<THostEntry> HostByAddr(std::uint32_t address) override {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = address;
        char name[NI_MAXHOST] = {};
        if (::getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, name, sizeof name, nullptr, 0,
                          NI_NAMEREQD) != 0)
            return std::nullopt;
        return THostEntry{name, {address}};
    }
};

} // namespace

IcmpNameLookup& SystemNameLookup() {
    static SystemLookup lookup;
    return lookup;
}

} // namespace tarrowin
