// ByteSum16 over 4 MiB and a full check of the default OS container, with memcpy of 4 MiB as the
// reference for what the memory system delivers on this machine.
#include <containerbuilder/ContainerPlan.h>
#include <containerbuilder/Description.h>
#include <containerbuilder/Random.h>

#include <tarn/BinFile.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace {

constexpr std::size_t kFourMiB = 4 * 1024 * 1024;

std::vector<uint8_t> RandomBytes(std::size_t length) {
    std::vector<uint8_t> bytes(length);
    ContainerBuilder::FillRandom(1, bytes.data(), bytes.size());
    return bytes;
}

// The static local is built on the first call only, and later calls hand out the same vector. The
// benchmark library may call a benchmark function several times while it settles the iteration
// count, and those calls then don't parse and build again.
const std::vector<uint8_t>& DefaultContainer() {
    static const std::vector<uint8_t> container = [] {
        std::ifstream in(VK_OS_CONTAINER_DESC);
        return ContainerBuilder::BuildContainer(ContainerBuilder::ParseDescription(in, ""));
    }();
    return container;
}

void BM_ByteSum16_4MiB(benchmark::State& state) {
    // Filled before the loop, so preparing the data is not part of the measured time.
    const std::vector<uint8_t> data = RandomBytes(kFourMiB);
    for (auto _ : state) {
        // The sum is otherwise unused, and without DoNotOptimize the compiler could drop the call.
        benchmark::DoNotOptimize(Tarn::BinFile::ByteSum16(data.data(), data.size(), 0));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ByteSum16_4MiB)->Unit(benchmark::kMicrosecond);

void BM_Memcpy_4MiB(benchmark::State& state) {
    const std::vector<uint8_t> source = RandomBytes(kFourMiB);
    std::vector<uint8_t> target(kFourMiB);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        // Nothing reads target, so this makes the compiler treat the copied bytes as observed and
        // keep the memcpy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_Memcpy_4MiB)->Unit(benchmark::kMicrosecond);

void BM_CheckDefaultContainer(benchmark::State& state) {
    const std::vector<uint8_t>& container = DefaultContainer();
    const uint32_t size = static_cast<uint32_t>(container.size());
    // One untimed check comes first, since a container that fails could end the check early and
    // give a rate that doesn't stand for a full pass.
    if (Tarn::BinFile::CheckContainer(container.data(), size).reason != Tarn::BinFile::ContainerCheck::Ok) {
        state.SkipWithError("the default container does not pass its check");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(Tarn::BinFile::CheckContainer(container.data(), size));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * container.size()));
}
BENCHMARK(BM_CheckDefaultContainer)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
