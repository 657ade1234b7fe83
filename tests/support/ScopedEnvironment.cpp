/*
 * Saves the variable's old value before setting the new one, so the destructor can restore it, or
 * unset a variable that did not exist.
 */
#include "support/ScopedEnvironment.h"

#include <cstdlib>

namespace tarrowin::test {

namespace {

void Put(const char* name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

} // namespace

ScopedEnvironment::ScopedEnvironment(const char* name, const std::optional<std::string>& value)
    : name_(name) {
    // Copied at once, since setenv may invalidate the pointer from getenv.
    if (const char* old = std::getenv(name))
        saved_ = old;
    Put(name_, value);
}

ScopedEnvironment::~ScopedEnvironment() {
    Put(name_, saved_);
}

} // namespace tarrowin::test
