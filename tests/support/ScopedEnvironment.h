#pragma once

#include <optional>
#include <string>

namespace tarrowin::test {

// Sets (or, given nothing, unsets) one environment variable for its lifetime, then puts back what
// was there. Programs started meanwhile inherit the value.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::optional<std::string>& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* name_;
    std::optional<std::string> saved_;
};

} // namespace tarrowin::test
