/*
 * Gives NameRuleResolver a forward lookup backed by a map and overrides the reverse one, so tests
 * decide the answers. Both log a question before searching, failures included.
 */
#pragma once

#include "common/Text.h"
#include "knock/HostResolver.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <map>
#include <string>
#include <vector>

namespace tarrowin::test {

// The client's name rules over lookups from two tables, remembering every question.
class FakeResolver : public NameRuleResolver {
public:
    std::map<std::string, std::uint32_t> names;   // IPv4 addresses, network byte order
    std::map<std::uint32_t, std::string> reverse; // by address in network byte order
    // Mutable because nameOf() is const yet has to log its question.
    mutable std::vector<std::string> forwardAsked;
    mutable std::vector<std::uint32_t> reverseAsked;

    FakeResolver()
        : NameRuleResolver(AddressLookup([this](const std::string& name, int family) {
              forwardAsked.push_back(name);
              const auto it = names.find(name);
              // The table holds IPv4 only, so a known name asked for in another family fails like
              // an unknown one.
              if (it == names.end() || family != AF_INET)
                  throw ResolverFailure(EAI_NONAME);
              return SocketAddress::IPv4(ntohl(it->second));
          })) {}

    std::optional<std::u16string> nameOf(const SocketAddress& address) const override {
        // Takes the address to be IPv4. s_addr is already in network byte order, as the keys of
        // reverse are.
        const std::uint32_t key = reinterpret_cast<const sockaddr_in*>(address.get())->sin_addr.s_addr;
        reverseAsked.push_back(key);
        const auto it = reverse.find(key);
        return it == reverse.end() ? std::nullopt : std::optional(Utf16(it->second));
    }

    std::size_t lookups() const { return forwardAsked.size() + reverseAsked.size(); }
};

} // namespace tarrowin::test
