#include "support/ScopedEnvironment.h"

#include <QtGlobal>

namespace tarrowin::test {

namespace {

void Put(const char* name, const std::optional<QByteArray>& value) {
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

} // namespace

ScopedEnvironment::ScopedEnvironment(const char* name, const std::optional<QByteArray>& value) : name_(name) {
    if (qEnvironmentVariableIsSet(name))
        saved_ = qgetenv(name);
    Put(name_, value);
}

ScopedEnvironment::~ScopedEnvironment() {
    Put(name_, saved_);
}

} // namespace tarrowin::test
