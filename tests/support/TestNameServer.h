#pragma once

#include <netinet/in.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarrowin::test {

// What the test name server knows of one name.
struct NameRecords {
    std::vector<std::string> ipv4; // dotted addresses, answered to A questions
    std::vector<std::string> ipv6; // IPv6 addresses, answered to AAAA questions
    bool serverFailure = false;    // every question about the name gets SERVFAIL
};

// Names (lower case, no final dot) and their records; every other name does not exist (NXDOMAIN).
using NameTable = std::map<std::string, NameRecords>;

// A DNS responder (RFC 1035) on UDP 127.0.0.1 port 53 of the current network namespace, answering
// from a table on a thread of its own and remembering every question as "TYPE name".
class TestNameServer {
public:
    explicit TestNameServer(NameTable names);
    ~TestNameServer();
    TestNameServer(const TestNameServer&) = delete;
    TestNameServer& operator=(const TestNameServer&) = delete;

    bool ok() const { return fd_ >= 0; }
    std::vector<std::string> questions();

private:
    void serve();

    NameTable names_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> questions_;
    std::thread thread_;
};

// Runs body in a forked child with a network namespace of its own (only "lo", up) and a mount
// namespace in which the system resolver asks only a TestNameServer on its loopback (resolv.conf,
// nsswitch.conf "hosts: files dns" and a hosts file with localhost alone). Returns what body
// returned, or "SKIP: why" when the namespaces cannot be made (not root).
std::string RunWithNameServer(const NameTable& names,
                              const std::function<std::string(TestNameServer&)>& body);

// Runs a program to its end in the calling process's namespaces and returns its exit status
// followed by its standard output and standard error, as "exit=N out=[...] err=[...]".
std::string RunToEnd(const std::vector<std::string>& argv);

} // namespace tarrowin::test
