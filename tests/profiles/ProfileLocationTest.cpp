/*
 * Checks how the profile folder follows from XDG_DATA_HOME and HOME, with both variables set for
 * the test.
 */
#include "profiles/ProfileLocation.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <optional>

using namespace tarrowin;
using tarrowin::test::ScopedEnvironment;

TEST(UserDataProfileDirectory, FollowsXdgDataHomeOrFallsBackToTheHomeFolder) {
    const struct {
        const char* name;
        std::optional<std::string> xdgDataHome;
        std::u16string expected;
    } cases[] = {
        {"set", std::string("/data/alice"), u"/data/alice/tarrowin/"},
        {"set with a trailing slash", std::string("/data/alice/"), u"/data/alice/tarrowin/"},
        {"unset", std::nullopt, u"/home/alice/.local/share/tarrowin/"},
        {"empty", std::string(""), u"/home/alice/.local/share/tarrowin/"},
        // freedesktop.org's base directory rules: a relative path is invalid and is ignored.
        {"relative", std::string("data/alice"), u"/home/alice/.local/share/tarrowin/"},
    };
    // With HOME fixed, the fallback paths do not depend on who runs the test.
    const ScopedEnvironment home("HOME", std::string("/home/alice"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // nullopt is the unset variable, a different case from an empty one, though both lead to
        // the fallback. The scope ends with each round, before the next value is set.
        const ScopedEnvironment xdg("XDG_DATA_HOME", c.xdgDataHome);
        EXPECT_EQ(UserDataProfileDirectory(), c.expected);
    }
}
