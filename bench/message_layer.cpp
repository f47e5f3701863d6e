// Figures of the message layer: Crc16 over 4 MiB, a full 49,152-byte CReqXfrData frame encoded and
// received (length and checksum check, header, decode, handler), and memcpy of the same buffers.
#include "tarn/BitStream.h"
#include "tarn/Crc16.h"
#include "tarn/Port.h"
#include "tarn/Protocol/IT/ITMessages.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

namespace IT = Tarn::Protocol::IT;

constexpr size_t kCrcBytes = 4u << 20;
// The largest bulk transfer the transport carries, filled by one chunk.
constexpr size_t kFrameBytes = 49152;
// The payload is what remains of a frame after the message's overhead, so one encoded chunk fills
// kFrameBytes exactly. BM_ReceiveXfrDataFrame depends on this equality.
constexpr uint32_t kChunkBytes = kFrameBytes - IT::kXfrDataOverhead;
constexpr uint32_t kITVersion = 3;

// Each byte is the low eight bits of i * 131 plus i / 512, so every run works on the same data.
// The shifted term keeps the sequence from simply repeating every 256 bytes: index 0 gives 0,
// while index 512 gives 67072 + 1, whose low byte is 1.
std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    }
    return bytes;
}

// Both send overrides drop the stream and return 0. The benchmarks encode into their own buffers
// and pass frames straight to the inherited Receive, so no transport time enters the figures.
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
    explicit CChunkSink(Tarn::Port::CPortBase* port) : CITBase(port, kITVersion) {}

    // Adds up the length and reads just the last byte, so the handler adds almost nothing to the
    // measured time. The index needs a length of at least 1, which holds because EncodeChunk
    // always sets kChunkBytes.
    void OnReqXfrData(const IT::CReqXfrData& msg) override {
        received += msg.length;
        benchmark::DoNotOptimize(msg.data[msg.length - 1]);
    }
    // The benchmarks build no message but CReqXfrData, so the remaining handlers stay empty.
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

    // Runs on over all frames of one sink. It is 64 bits wide because a 32-bit total could wrap
    // once more than 87,381 frames of nearly 49,152 bytes have arrived.
    uint64_t received = 0;
};

// The message is given a pointer into data, which must hold at least kChunkBytes and outlive the
// Encode call. The result is Encode's own, which the receive benchmark compares with the frame
// size in bytes.
uint32_t EncodeChunk(CChunkSink& protocol, const std::vector<uint8_t>& data,
                     std::vector<uint8_t>& sendBuffer) {
    IT::CReqXfrData chunk(&protocol);
    chunk.data = data.data();
    chunk.length = kChunkBytes;
    // The stream takes its capacity in bits: 49,152 bytes become 393,216.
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

void BM_Memcpy4MiB(benchmark::State& state) {
    const std::vector<uint8_t> data = Pattern(kCrcBytes);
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
    // Counts the whole frame, overhead included, so the rate compares directly with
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
    // The frame is encoded once, outside the timing, and any other length means it is not the full
    // frame this benchmark is about.
    if (EncodeChunk(protocol, data, frame) != kFrameBytes) {
        state.SkipWithError("chunk frame not built");
        return;
    }
    for (auto _ : state) {
        // A new stream for each pass starts reading at the beginning of the same frame again.
        Tarn::CBitStreamI in(frame.data(), static_cast<uint32_t>(frame.size() * 8));
        benchmark::DoNotOptimize(port.Receive(in));
    }
    // Shows that the handler got the payload of every pass: 1,000 iterations must add up to 1,000
    // times kChunkBytes. Otherwise frames dropped before the handler would be timed as if they had
    // been received. There is no return here, so the protocol is still unregistered below.
    if (protocol.received != uint64_t{kChunkBytes} * state.iterations()) {
        state.SkipWithError("chunks were not delivered");
    }
    port.UnregisterProtocol(&protocol);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_ReceiveXfrDataFrame);

// Copies as many bytes per iteration as one frame holds, as the floor for the encode and receive
// figures.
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

} // namespace

BENCHMARK_MAIN();
