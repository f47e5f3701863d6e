// Where the log file goes, for each combination of the variables that decide it.
#include "log/LogPath.h"

#include <gtest/gtest.h>
#include <map>

namespace {

// A variable missing from environment counts as unset, while one mapped to "" is set but empty.
// The cases need both, and an empty expected means that no log path can be formed.
struct PathCase {
    std::map<std::string, std::string> environment;
    std::string expected;
};

class LogPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(LogPathTest, FollowsTheStateFolderRules) {
    const auto& environment = GetParam().environment;
    // The lookup hands out a pointer into the parameter's own map, which outlives the call, so no
    // copy is needed. An unset name gives nullptr, as getenv does.
    const std::string path = LogPath::FromEnvironment([&environment](const char* name) -> const char* {
        const auto found = environment.find(name);
        return found == environment.end() ? nullptr : found->second.c_str();
    });
    EXPECT_EQ(path, GetParam().expected);
}

#ifndef _WIN32
// A trailing slash must not double the separator: "/var/state/" and "/var/state" give the same
// file. A relative XDG_STATE_HOME such as "state" falls back to HOME, and if HOME is no absolute
// path either, the result is "".
INSTANTIATE_TEST_SUITE_P(
    Xdg, LogPathTest,
    ::testing::Values(
        PathCase{{{"XDG_STATE_HOME", "/var/state"}, {"HOME", "/home/u"}},
                 "/var/state/velmar-kesto4-update/update.log"},
        PathCase{{{"XDG_STATE_HOME", "/var/state/"}}, "/var/state/velmar-kesto4-update/update.log"},
        PathCase{{{"HOME", "/home/u"}}, "/home/u/.local/state/velmar-kesto4-update/update.log"},
        PathCase{{{"HOME", "/home/u/"}}, "/home/u/.local/state/velmar-kesto4-update/update.log"},
        // Empty and relative values are not folders to trust.
        PathCase{{{"XDG_STATE_HOME", ""}, {"HOME", "/home/u"}},
                 "/home/u/.local/state/velmar-kesto4-update/update.log"},
        PathCase{{{"XDG_STATE_HOME", "state"}, {"HOME", "/home/u"}},
                 "/home/u/.local/state/velmar-kesto4-update/update.log"},
        PathCase{{{"HOME", "relative"}}, ""}, PathCase{{{"HOME", ""}}, ""}, PathCase{{}, ""}));
#else
// LOCALAPPDATA is the one variable set here, and a relative value yields "" just as an unset one
// does.
INSTANTIATE_TEST_SUITE_P(
    Windows, LogPathTest,
    ::testing::Values(PathCase{{{"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local"}},
                               "C:\\Users\\u\\AppData\\Local\\velmar-kesto4-update\\update.log"},
                      PathCase{{{"LOCALAPPDATA", "relative"}}, ""}, PathCase{{}, ""}));
#endif

} // namespace
