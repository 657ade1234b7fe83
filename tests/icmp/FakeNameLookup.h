/*
 * Answers host lookups from maps that the test fills. Questions are logged before the map is
 * searched, so lookups() also counts those that found nothing.
 */
#pragma once

#include "icmp/HostLookup.h"

#include <map>
#include <string>
#include <vector>

namespace tarrowin::test {

// Name lookups from two tables, remembering every question.
class FakeNameLookup : public IcmpNameLookup {
public:
    std::map<std::string, THostEntry> names;
    std::map<std::uint32_t, std::string> reverse;
    std::vector<std::string> forwardAsked;
    std::vector<std::uint32_t> reverseAsked;

    std::optional<THostEntry> HostByName(const std::string& name) override {
        forwardAsked.push_back(name);
        const auto it = names.find(name);
        if (it == names.end())
            return std::nullopt;
        return it->second;
    }

    // The entry returned pairs the stored name with the very address asked about, so the reverse
    // table needs to hold names only.
    std::optional<THostEntry> HostByAddr(std::uint32_t address) override {
        reverseAsked.push_back(address);
        const auto it = reverse.find(address);
        if (it == reverse.end())
            return std::nullopt;
        return THostEntry{it->second, {address}};
    }

    std::size_t lookups() const { return forwardAsked.size() + reverseAsked.size(); }
};

} // namespace tarrowin::test
