// A short soak: 50 whole updates back to back through the transport, with the checks of the long run
// among the benchmarks: no update fails, and after the first tool life the process grows by less than
// 1 MB of resident memory and by no file descriptor or thread.
#include "support/Soak.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace {

using namespace BrokTest;

constexpr unsigned kUpdates = 50;
constexpr std::uint64_t kAllowedGrowth = 1024 * 1024;

TEST(Soak, FiftyUpdatesInARowSucceedWithoutGrowth) {
    SoakOptions options;
    options.updates = kUpdates;
    options.reportEvery = options.toolLife;
    std::vector<SoakFigures> reports;
    const SoakFigures end = RunSoak(options, [&](const SoakFigures& figures) { reports.push_back(figures); });
    EXPECT_EQ(end.updates, kUpdates);
    EXPECT_EQ(end.succeeded, kUpdates);
    EXPECT_EQ(end.failed, 0u);
    ASSERT_GE(reports.size(), 2u);
    // The first tool life warms up: the library's one-time allocations, the first threads' stacks.
    const ProcessFigures& warm = reports.front().process;
    for (const SoakFigures& figures : reports) {
        SCOPED_TRACE("after " + std::to_string(figures.updates) + " updates");
        EXPECT_LT(figures.process.residentBytes, warm.residentBytes + kAllowedGrowth);
        EXPECT_LE(figures.process.openFiles, warm.openFiles);
        EXPECT_LE(figures.process.threads, warm.threads);
    }
    std::printf(
        "[ soak     ] %u updates in %lld ms; resident %llu -> %llu KiB, fds %u -> %u, threads %u -> %u\n",
        end.updates, static_cast<long long>(end.elapsed.count()),
        static_cast<unsigned long long>(warm.residentBytes / 1024),
        static_cast<unsigned long long>(end.process.residentBytes / 1024), warm.openFiles,
        end.process.openFiles, warm.threads, end.process.threads);
}

} // namespace
