#pragma once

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
    mutable std::vector<std::string> forwardAsked;
    mutable std::vector<std::uint32_t> reverseAsked;

    FakeResolver()
        : NameRuleResolver(AddressLookup([this](const QByteArray& name, int family) {
              forwardAsked.push_back(name.toStdString());
              const auto it = names.find(name.toStdString());
              if (it == names.end() || family != AF_INET)
                  throw ResolverFailure(EAI_NONAME);
              return SocketAddress::IPv4(ntohl(it->second));
          })) {}

    std::optional<QString> nameOf(const SocketAddress& address) const override {
        const std::uint32_t key = reinterpret_cast<const sockaddr_in*>(address.get())->sin_addr.s_addr;
        reverseAsked.push_back(key);
        const auto it = reverse.find(key);
        return it == reverse.end() ? std::nullopt : std::optional(QString::fromStdString(it->second));
    }

    std::size_t lookups() const { return forwardAsked.size() + reverseAsked.size(); }
};

} // namespace tarrowin::test
