/*
 * Turns host names into IPv4 addresses and addresses back into names, giving nothing for a failed
 * lookup instead of an error code. One object without state of its own serves every caller.
 */
#include "icmp/HostLookup.h"

#include "common/AddressLookup.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tarrowin {

namespace {

class SystemLookup final : public IcmpNameLookup {
public:
    std::optional<THostEntry> HostByName(const std::string& name) override {
        const AddressLookupResult found = LookupAddresses(QByteArray::fromStdString(name), AF_INET, true);
        if (found.gaiCode != 0)
            return std::nullopt;
        THostEntry entry;
        entry.Name = found.canonicalName.empty() ? name : found.canonicalName;
        // The cast to sockaddr_in rests on the lookup having asked for AF_INET only.
        for (const SocketAddress& address : found.addresses)
            entry.Addresses.push_back(reinterpret_cast<const sockaddr_in*>(address.get())->sin_addr.s_addr);
        return entry;
    }

    std::optional<THostEntry> HostByAddr(std::uint32_t address) override {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = address;
        char name[NI_MAXHOST] = {};
        // NI_NAMEREQD makes an address without a name fail; otherwise its dotted digits would come
        // back as the name.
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
