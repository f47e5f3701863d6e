// Figures of the message layer: Crc16 over 4 MiB and over one 49,152-byte frame by each method this
// processor runs, a full 49,152-byte CReqXfrData frame encoded and received (length and checksum check,
// header, decode, handler), and memcpy of the same buffers. At the end, each checksum method's
// throughput next to memcpy of the same buffer, and their ratio.
#include "tarn/BitStream.h"
#include "tarn/Crc16.h"
#include "tarn/Crc16Methods.h"
#include "tarn/Port.h"
#include "tarn/Protocol/IT/ITMessages.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

namespace IT = Tarn::Protocol::IT;

// 4u << 20 is 4,194,304 bytes, about 85 times the frame, so a method's fixed cost per call weighs
// far less here than in the frame runs.
constexpr size_t kCrcBytes = 4u << 20;
// The largest bulk transfer the transport carries, filled by one chunk.
constexpr size_t kFrameBytes = 49152;
// What is left of the frame after the message's own overhead, so that one encoded chunk fills it
// to the last byte. BM_ReceiveXfrDataFrame stops with an error if EncodeChunk returns any other
// size.
constexpr uint32_t kChunkBytes = kFrameBytes - IT::kXfrDataOverhead;
constexpr uint32_t kITVersion = 3;

// The same size gives the same bytes, so runs are comparable. i * 131 alone would repeat every 256
// bytes; i >> 9 adds one more for each 512 bytes: bytes 0, 1 and 2 are 0, 131 and 6, while byte
// 512 is 1 instead of 0.
std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    }
    return bytes;
}

// Both send methods drop the message and return 0, so no transfer enters the figures. The receive
// benchmark drives the inherited Receive directly.
class CBenchPort : public Tarn::Port::CPortUSBBase {
public:
    int SendSync(Tarn::Protocol::CProtocolBase*, const Tarn::CBitStreamO&) override { return 0; }
    int Send(Tarn::Protocol::CProtocolBase*, const Tarn::CBitStreamO&, void*) override { return 0; }
    uint32_t GetMaxMessageSize() const override { return kFrameBytes; }
    std::string GetPortErrorText(const Tarn::Port::PortError&) const override { return {}; }
};

// The instrument's side: takes each chunk as the firmware would, by reading its bytes once.
class CChunkSink : public IT::CITBase {
public:
    // Does not register itself with the port: whoever wants chunks delivered through Receive must
    // call RegisterProtocol first.
    explicit CChunkSink(Tarn::Port::CPortBase* port) : CITBase(port, kITVersion) {}

    // Touches only the last byte, which keeps the handler's share of the receive time tiny. The
    // index needs a length of at least 1, which kChunkBytes gives.
    void OnReqXfrData(const IT::CReqXfrData& msg) override {
        received += msg.length;
        benchmark::DoNotOptimize(msg.data[msg.length - 1]);
    }
    void OnReqIdentify(const IT::CReqIdentify&) override {}
    void OnReqUpdRefChecksum(const IT::CReqUpdRefChecksum&) override {}
    void OnReqChecksum(const IT::CReqChecksum&) override {}
    void OnReqMemWrite(const IT::CReqMemWrite&) override {}
    void OnReqMemDump(const IT::CReqMemDump&) override {}
    void OnReqReset(const IT::CReqReset&) override {}
    void OnReqErase(const IT::CReqErase&) override {}
    void OnReqXfrEnd(const IT::CReqXfrEnd&) override {}
    void OnReqXfrBegin(const IT::CReqXfrBegin&) override {}
    void OnQryInfo(const IT::CQryInfo&) override {}
    void OnAckIdentify(const IT::CAckIdentify&) override {}
    void OnAckUpdRefChecksum(const IT::CAckUpdRefChecksum&) override {}
    void OnRpyChecksum(const IT::CRpyChecksum&) override {}
    void OnAckMemWrite(const IT::CAckMemWrite&) override {}
    void OnAckMemDump(const IT::CAckMemDump&) override {}
    void OnAckReset(const IT::CAckReset&) override {}
    void OnAckErase(const IT::CAckErase&) override {}
    void OnAckXfrEnd(const IT::CAckXfrEnd&) override {}
    void OnAckXfrData(const IT::CAckXfrData&) override {}
    void OnAckXfrBegin(const IT::CAckXfrBegin&) override {}
    void OnRpyInfo(const IT::CRpyInfo&) override {}

    // Payload bytes over all iterations, compared with the expected total after the loop. 64 bits,
    // because 32 would overflow after roughly 87,000 full chunks.
    uint64_t received = 0;
};

// data must hold at least kChunkBytes, since the length is set from the constant and not from the
// vector. The stream takes its capacity in bits: 49,152 bytes become 393,216.
uint32_t EncodeChunk(CChunkSink& protocol, const std::vector<uint8_t>& data,
                     std::vector<uint8_t>& sendBuffer) {
    IT::CReqXfrData chunk(&protocol);
    chunk.data = data.data();
    chunk.length = kChunkBytes;
    Tarn::CBitStreamO out(sendBuffer.data(), static_cast<uint32_t>(sendBuffer.size() * 8));
    return chunk.Encode(out);
}

void BM_Crc16(benchmark::State& state) {
    const std::vector<uint8_t> data = Pattern(kCrcBytes);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Tarn::Crc16(data.data(), data.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCrcBytes));
}
BENCHMARK(BM_Crc16);

// Has no BENCHMARK line of its own; main registers it once per buffer and runnable method. Each
// iteration starts again from kCrc16Initial and covers the whole buffer in one call.
void BM_Crc16By(benchmark::State& state, Tarn::Crc16Method method, size_t bytes) {
    const std::vector<uint8_t> data = Pattern(bytes);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Tarn::Crc16UpdateBy(method, Tarn::kCrc16Initial, data.data(), data.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_Memcpy4MiB(benchmark::State& state) {
    const std::vector<uint8_t> data = Pattern(kCrcBytes);
    // Zero-filled on construction, so the destination's pages have been touched before timing
    // starts.
    std::vector<uint8_t> copy(kCrcBytes);
    for (auto _ : state) {
        std::memcpy(copy.data(), data.data(), kCrcBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCrcBytes));
}
BENCHMARK(BM_Memcpy4MiB);

void BM_EncodeXfrDataFrame(benchmark::State& state) {
    CBenchPort port;
    CChunkSink protocol(&port);
    const std::vector<uint8_t> data = Pattern(kChunkBytes);
    std::vector<uint8_t> sendBuffer(kFrameBytes);
    for (auto _ : state) {
        benchmark::DoNotOptimize(EncodeChunk(protocol, data, sendBuffer));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    // Counts the whole frame, overhead included, so that the rate compares directly with
    // BM_MemcpyFrame.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_EncodeXfrDataFrame);

void BM_ReceiveXfrDataFrame(benchmark::State& state) {
    CBenchPort port;
    CChunkSink protocol(&port);
    port.RegisterProtocol(&protocol);
    const std::vector<uint8_t> data = Pattern(kChunkBytes);
    std::vector<uint8_t> frame(kFrameBytes);
    // Encoded once, outside the timed loop, so that only receiving is measured.
    if (EncodeChunk(protocol, data, frame) != kFrameBytes) {
        state.SkipWithError("chunk frame not built");
        return;
    }
    for (auto _ : state) {
        // A new stream for each iteration, so that every Receive starts at the frame's first bit.
        Tarn::CBitStreamI in(frame.data(), static_cast<uint32_t>(frame.size() * 8));
        benchmark::DoNotOptimize(port.Receive(in));
    }
    // A frame rejected early would look very fast. The handler's byte count must therefore equal
    // the chunk size times the iterations, or the run is reported as an error.
    if (protocol.received != uint64_t{kChunkBytes} * state.iterations()) {
        state.SkipWithError("chunks were not delivered");
    }
    port.UnregisterProtocol(&protocol);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_ReceiveXfrDataFrame);

void BM_MemcpyFrame(benchmark::State& state) {
    const std::vector<uint8_t> data = Pattern(kFrameBytes);
    std::vector<uint8_t> copy(kFrameBytes);
    for (auto _ : state) {
        std::memcpy(copy.data(), data.data(), kFrameBytes);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_MemcpyFrame);

// The usual console output, and each run's bytes per second kept by name for the closing comparison.
class CRateReporter : public benchmark::ConsoleReporter {
public:
    // The counter exists only for runs that called SetBytesProcessed; others are not stored. When
    // a benchmark is repeated under the same name, the last run's rate replaces the earlier one.
    void ReportRuns(const std::vector<Run>& reports) override {
        ConsoleReporter::ReportRuns(reports);
        for (const Run& run : reports) {
            const auto rate = run.counters.find("bytes_per_second");
            if (rate != run.counters.end()) {
                m_rates[run.benchmark_name()] = rate->second.value;
            }
        }
    }
    // Returns 0 for a name with no stored rate, which main takes as "not run".
    double Rate(const std::string& name) const {
        const auto found = m_rates.find(name);
        return found != m_rates.end() ? found->second : 0;
    }

private:
    std::map<std::string, double> m_rates;
};

struct CrcBuffer {
    const char* label;
    size_t bytes;
    // Must match the registered benchmark's name exactly: with any other text Rate returns 0 and
    // the buffer's rows vanish from the table.
    const char* memcpyBenchmark;
};

constexpr CrcBuffer kCrcBuffers[] = {{"4MiB", kCrcBytes, "BM_Memcpy4MiB"},
                                     {"frame", kFrameBytes, "BM_MemcpyFrame"}};

// Used both to register a run and to look up its rate, so the two always agree. Spaces become
// underscores: a method named "a b" on the frame gives "BM_Crc16By/frame/a_b".
std::string CrcBenchmarkName(const CrcBuffer& buffer, Tarn::Crc16Method method) {
    std::string name = std::string("BM_Crc16By/") + buffer.label + "/" + Tarn::Crc16MethodName(method);
    for (char& c : name) {
        c = c == ' ' ? '_' : c;
    }
    return name;
}

} // namespace

int main(int argc, char** argv) {
    for (const CrcBuffer& buffer : kCrcBuffers) {
        for (Tarn::Crc16Method method : Tarn::kCrc16Methods) {
            // Leaves out methods this processor cannot run; their rates stay 0 and the closing
            // table skips them.
            if (Tarn::Crc16MethodRuns(method)) {
                benchmark::RegisterBenchmark(CrcBenchmarkName(buffer, method).c_str(), BM_Crc16By, method,
                                             buffer.bytes);
            }
        }
    }
    // Removes the library's own flags from argv, so whatever is left over is reported as
    // unrecognized and ends the program.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Outlives the run because the table below reads its stored rates.
    CRateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nCrc16 next to memcpy of the same buffer (Crc16 itself uses: %s)\n",
                Tarn::Crc16MethodName(Tarn::Crc16FastestMethod()));
    std::printf("  %-8s %-20s %12s %14s %14s\n", "buffer", "method", "Crc16 GB/s", "memcpy GB/s",
                "Crc16/memcpy");
    for (const CrcBuffer& buffer : kCrcBuffers) {
        const double copy = reporter.Rate(buffer.memcpyBenchmark);
        for (Tarn::Crc16Method method : Tarn::kCrc16Methods) {
            const double crc = reporter.Rate(CrcBenchmarkName(buffer, method));
            if (crc <= 0 || copy <= 0) {
                continue; // not run here, or left out by a filter
            }
            // GB here is 1e9 bytes. Rates of 5e9 and 2e10 print as 5.00, 20.00 and a ratio of
            // 0.250.
            std::printf("  %-8s %-20s %12.2f %14.2f %14.3f\n", buffer.label, Tarn::Crc16MethodName(method),
                        crc / 1e9, copy / 1e9, crc / copy);
        }
    }
    return 0;
}
