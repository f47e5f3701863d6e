// How fast the virtual instrument takes one whole update (reboot, erase, transfer, reboot, install
// check) of a container as large as the shipped one, and one control query and its reply.
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "ToolSide.h"

namespace {

// A compressed "CODE" of this many bytes makes a container about the size of the shipped one.
constexpr std::uint32_t kShippedCodeBytes = 3456546;

const KestoSimTest::Bytes& ShippedSizeContainer() {
    static const KestoSimTest::Bytes container = KestoSimTest::MakeContainer(144, 2808, kShippedCodeBytes);
    return container;
}

void BM_WholeUpdate(benchmark::State& state) {
    const KestoSimTest::Bytes& container = ShippedSizeContainer();
    for (auto _ : state) {
        KestoSim::CTestHost host;
        KestoSim::CInstrument instrument(host);
        KestoSimTest::CTool tool(host, instrument);
        const KestoSimTest::UpdateWalk walk = KestoSimTest::WalkUpdate(tool, instrument, container);
        if (!walk.stoppedAt.empty() ||
            instrument.LastInstall().outcome != KestoSim::InstallOutcome::Installed) {
            state.SkipWithError(("update stopped at " + walk.stoppedAt).c_str());
            break;
        }
        state.counters["blocks"] = walk.blocksSent;
        state.counters["sectors"] = walk.sectorsErased;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * container.size()));
}
BENCHMARK(BM_WholeUpdate)->Unit(benchmark::kMillisecond);

void BM_VersionQueryRoundTrip(benchmark::State& state) {
    KestoSim::CTestHost host;
    KestoSim::CInstrument instrument(host);
    KestoSimTest::CTool tool(host, instrument);
    for (auto _ : state) {
        benchmark::DoNotOptimize(tool.QueryVersion());
    }
}
BENCHMARK(BM_VersionQueryRoundTrip);

} // namespace

BENCHMARK_MAIN();
