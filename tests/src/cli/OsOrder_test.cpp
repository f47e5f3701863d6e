// The two comparisons a user's decision rests on: --allow-older is needed only for an OS strictly older
// than the installed one, and "the carried OS differs" as soon as either its version or its build does.
#include "cli/OsOrder.h"

#include <gtest/gtest.h>

namespace {

TEST(OsOrder, OlderMeansAnEarlierVersionOrTheSameVersionWithAnEarlierBuild) {
    // Installed: v1.43, build 12.
    const struct {
        const char* what;
        int version;
        int build;
        bool older;
        bool differs;
    } cases[] = {
        {"the same version and build", 143, 12, false, false},
        {"the same version, an earlier build", 143, 11, true, true},
        {"the same version, a later build", 143, 13, false, true},
        {"an earlier version, a later build", 142, 2808, true, true},
        {"a later version, an earlier build", 144, 1, false, true},
        {"an earlier version and build", 140, 3, true, true},
        {"a later version and build", 144, 2808, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Cli::IsOlderOS(c.version, c.build, 143, 12), c.older);
        EXPECT_EQ(Cli::DiffersFromInstalled(c.version, c.build, 143, 12), c.differs);
    }
}

} // namespace
