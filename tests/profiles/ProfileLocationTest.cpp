#include "profiles/ProfileLocation.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <optional>

using namespace tarrowin;
using tarrowin::test::ScopedEnvironment;

TEST(UserDataProfileDirectory, FollowsXdgDataHomeOrFallsBackToTheHomeFolder) {
    const struct {
        const char* name;
        std::optional<QByteArray> xdgDataHome;
        QString expected;
    } cases[] = {
        {"set", QByteArray("/data/alice"), "/data/alice/tarrowin/"},
        {"set with a trailing slash", QByteArray("/data/alice/"), "/data/alice/tarrowin/"},
        {"unset", std::nullopt, "/home/alice/.local/share/tarrowin/"},
        {"empty", QByteArray(""), "/home/alice/.local/share/tarrowin/"},
        // freedesktop.org's base directory rules: a relative path is invalid and is ignored.
        {"relative", QByteArray("data/alice"), "/home/alice/.local/share/tarrowin/"},
    };
    const ScopedEnvironment home("HOME", QByteArray("/home/alice"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedEnvironment xdg("XDG_DATA_HOME", c.xdgDataHome);
        EXPECT_EQ(UserDataProfileDirectory(), c.expected);
    }
}
