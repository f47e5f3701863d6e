// Whole updates back to back through the full transport on the virtual bus (see tests/brok/support/
// Soak.h), with figures every 100 updates and at the end: updates succeeded and failed, resident memory,
// open file descriptors and threads. Exits with 1 when an update failed, when resident memory grew by
// 1 MB or more after the first 100 updates, or when descriptors or threads grew.
//   bench_soak [updates]   (default 1000)
#include "support/Soak.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

constexpr unsigned kDefaultUpdates = 1000;
constexpr unsigned kReportEvery = 100;
constexpr std::uint64_t kAllowedGrowth = 1024 * 1024;

void Print(const BrokTest::SoakFigures& figures) {
    std::printf("%5u updates  %5u succeeded  %3u failed  %8.1f s  resident %8.1f KiB  fds %3u  threads %3u\n",
                figures.updates, figures.succeeded, figures.failed,
                static_cast<double>(figures.elapsed.count()) / 1000.0,
                static_cast<double>(figures.process.residentBytes) / 1024.0, figures.process.openFiles,
                figures.process.threads);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    BrokTest::SoakOptions options;
    options.updates = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : kDefaultUpdates;
    options.reportEvery = kReportEvery;
    std::optional<BrokTest::ProcessFigures> warm;
    const BrokTest::SoakFigures end = BrokTest::RunSoak(options, [&](const BrokTest::SoakFigures& figures) {
        Print(figures);
        if (!warm) {
            warm = figures.process;
        }
    });
    bool passed = end.failed == 0 && end.succeeded == options.updates;
    if (warm) {
        const std::int64_t growth = static_cast<std::int64_t>(end.process.residentBytes) -
                                    static_cast<std::int64_t>(warm->residentBytes);
        std::printf("after the first %u updates: resident %+.1f KiB, fds %+d, threads %+d\n", kReportEvery,
                    static_cast<double>(growth) / 1024.0,
                    static_cast<int>(end.process.openFiles) - static_cast<int>(warm->openFiles),
                    static_cast<int>(end.process.threads) - static_cast<int>(warm->threads));
        passed = passed && growth < static_cast<std::int64_t>(kAllowedGrowth) &&
                 end.process.openFiles <= warm->openFiles && end.process.threads <= warm->threads;
    }
    std::printf("%s\n", passed ? "soak passed" : "soak FAILED");
    return passed ? 0 : 1;
}
