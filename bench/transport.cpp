// Figures of the USB transport on the virtual bus: round trips per second of one 49152-byte frame and
// its 20-byte acknowledgement, and a whole update of a 3,973,478-byte container through the transport
// (I/O threads, event queue, GUI-thread handlers, the 250 ms debounced scans of both reboots) next to
// the same update on the engine's test port. Process CPU time includes the I/O threads.
#include "EngineTestSupport.h"
#include "ScriptedDevice.h"
#include "UpdateEngine.h"

#include "brok/Port/PortUSB.h"
#include "brok/USB/Factory.h"
#include "platform/MakerIds.h"
#include "platform/virtual/KestoSimUsbDevice.h"
#include "platform/virtual/VirtualUsbPlatform.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <functional>
#include <memory>
#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>

namespace {

using Platform::Virtual::VirtualDriver;

constexpr std::uint32_t kShippedContainerSize = 3973478;
constexpr std::uint32_t kLargestFrame = 49152;
constexpr auto kLimit = std::chrono::seconds(60);

// Runs timers and queued events until done() holds or the limit passes.
class CLoop {
public:
    CLoop() : m_loop(wxTheApp->GetTraits()->CreateEventLoop()) { wxEventLoopBase::SetActive(m_loop.get()); }
    ~CLoop() { wxEventLoopBase::SetActive(nullptr); }
    bool RunUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kLimit;
        for (;;) {
            wxTheApp->ProcessPendingEvents();
            if (done()) {
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            m_loop->DispatchTimeout(10);
        }
    }

private:
    std::unique_ptr<wxEventLoopBase> m_loop;
};

// A protocol that counts the frames it receives.
class CCountingProtocol : public Tarn::Protocol::CProtocolBase {
public:
    explicit CCountingProtocol(Tarn::Port::CPortBase* port) : CProtocolBase(port, 0) {}
    ~CCountingProtocol() override { GetPort()->UnregisterProtocol(this); }
    void OnReceive(Tarn::CBitStreamI&, const Tarn::Port::MsgHeader&) override { ++received; }
    int GetProtocolId() const override { return 2; }
    int received = 0;
};

Brok::USB::StreamFilter InstrumentFilter() {
    return Brok::USB::StreamFilter({Platform::kKesto4ProductId}, Brok::USB::kKindMain);
}

Platform::Virtual::VirtualDeviceConfig Driver(int64_t kind) {
    Platform::Virtual::VirtualDeviceConfig config;
    config.driver = kind == 0 ? VirtualDriver::WinUsb : VirtualDriver::Maker;
    return config;
}

void BM_LargestFrameRoundTrip(benchmark::State& state) {
    VkTest::EnsureWx();
    CLoop loop;
    Platform::Virtual::CVirtualUsbPlatform platform;
    wxEvtHandler window;
    auto device = std::make_shared<BrokTest::CScriptedDevice>();
    device->SetReply(BrokTest::MakeFrame(2, 3, 6, {0, 0}));
    platform.Plug(L"\\\\?\\usb#bench", device, Driver(state.range(0)));
    Brok::USB::CFactory factory(platform, &window, 1);
    Brok::Port::CPortUSB port(&factory, InstrumentFilter(), &window, false);
    CCountingProtocol protocol(&port);
    port.RegisterProtocol(&protocol);
    if (!loop.RunUntil([&] { return port.IsConnected(); })) {
        state.SkipWithError("the device was not opened");
        return;
    }
    std::vector<std::uint8_t> frame =
        BrokTest::MakeFrame(2, 3, 5, std::vector<std::uint8_t>(kLargestFrame - 18, 0xA5));
    for (auto _ : state) {
        const int before = protocol.received;
        Tarn::CBitStreamO out(frame.data(), kLargestFrame * 8);
        out.SetPos(kLargestFrame * 8);
        if (protocol.Send(out) < 0 || !loop.RunUntil([&] { return protocol.received > before; })) {
            state.SkipWithError("no acknowledgement");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLargestFrame);
}
BENCHMARK(BM_LargestFrameRoundTrip)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("makersDriver")
    ->UseRealTime()
    ->MeasureProcessCPUTime();

const std::vector<std::uint8_t>& ShippedSizeContainer() {
    static const std::vector<std::uint8_t> container =
        VkTest::MakeContainer(kShippedContainerSize, VkTest::kImageVersion, VkTest::kImageBuild);
    return container;
}

void BM_WholeUpdateThroughTransport(benchmark::State& state) {
    VkTest::EnsureWx();
    const std::vector<std::uint8_t>& container = ShippedSizeContainer();
    for (auto _ : state) {
        state.PauseTiming();
        CLoop loop;
        Platform::Virtual::CVirtualUsbPlatform platform;
        wxEvtHandler window;
        VkTest::CProgressRecorder progress;
        auto factory = std::make_unique<Brok::USB::CFactory>(platform, &window, 1);
        auto port = std::make_unique<Brok::Port::CPortUSB>(factory.get(), InstrumentFilter(), &window, false);
        auto engine = std::make_unique<CUpdateEngine>(&progress, port.get());
        engine->ValidateImage(container.data(), static_cast<std::uint32_t>(container.size()));
        auto instrument = std::make_shared<Platform::Virtual::CKestoSimUsbDevice>();
        platform.Plug(L"\\\\?\\usb#bench", instrument, Driver(state.range(0)));
        const bool ready = loop.RunUntil([&] { return progress.UpdateEnabled(); });
        state.ResumeTiming();
        const bool done =
            ready && engine->StartUpdate(container.data(), static_cast<std::uint32_t>(container.size())) &&
            loop.RunUntil([&] {
                return progress.Saw("status Update completed successfully.") ||
                       engine->GetState() == CUpdateEngine::State::Failed;
            }) &&
            progress.Saw("status Update completed successfully.");
        state.PauseTiming();
        engine.reset();
        port.reset();
        factory.reset();
        state.ResumeTiming();
        if (!done) {
            state.SkipWithError(("update failed: " + progress.LastText()).c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * container.size()));
}
BENCHMARK(BM_WholeUpdateThroughTransport)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("makersDriver")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(3);

void BM_WholeUpdateOnTestPort(benchmark::State& state) {
    VkTest::EnsureWx();
    const std::vector<std::uint8_t>& container = ShippedSizeContainer();
    for (auto _ : state) {
        state.PauseTiming();
        VkTest::CUpdateRig rig(KestoSim::Settings(), container);
        rig.Connect();
        state.ResumeTiming();
        rig.Update();
        if (!rig.progress.Saw("status Update completed successfully.")) {
            state.SkipWithError(("update failed: " + rig.progress.LastText()).c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * container.size()));
}
BENCHMARK(BM_WholeUpdateOnTestPort)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(3);

} // namespace

BENCHMARK_MAIN();
