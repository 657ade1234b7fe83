#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tarrowin::test {

// A network namespace of the test's own ("ip netns add"), so that what runs in it sees only the
// packets, listeners and firewall rules of this test. Its loopback interface is brought up unless
// asked otherwise. What still runs in it is killed when it goes. Needs root.
class NetworkNamespace {
public:
    enum class Loopback { Up, Down };

    explicit NetworkNamespace(Loopback loopback = Loopback::Up);
    ~NetworkNamespace();
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    bool ready() const { return problem_.empty(); }
    // Empty when the namespace is ready; else why not.
    const std::string& problem() const { return problem_; }
    const std::string& name() const { return name_; }
    // The arguments of "ip" that run a program inside the namespace.
    std::vector<std::string> exec(const std::string& program, const std::vector<std::string>& args) const {
        std::vector<std::string> all{"netns", "exec", name_, program};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
    // Runs fn with the calling thread inside the namespace, then puts the thread back; sockets and
    // threads fn makes stay inside. False when the switch fails.
    bool enter(const std::function<void()>& fn) const;
    // Moves the calling thread into the namespace for good (a forked child); false when it cannot.
    bool join() const;

private:
    std::string name_;
    std::string problem_;
    bool created_ = false;
};

// Joins two namespaces with a veth pair, its ends up and given the addresses (CIDR, as
// "198.18.1.1/24"); the pair goes with either namespace. False when "ip" fails.
bool LinkNamespaces(const NetworkNamespace& a, const std::string& aAddress, const NetworkNamespace& b,
                    const std::string& bAddress);

// Runs fn with the calling thread inside the namespace named by "ip netns", as
// NetworkNamespace::enter does.
bool InNetworkNamespace(const std::string& name, const std::function<void()>& fn);

} // namespace tarrowin::test
