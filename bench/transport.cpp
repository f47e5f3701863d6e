// Figures of the USB transport on the virtual bus, printed in one run for both kinds of driver, the generic
// one both with its completions through the device's thread and through the completion hook:
//  - round trips of one 49152-byte frame and its 20-byte acknowledgement: the rate, the median and the
//    99th percentile of one round trip, the process CPU time (all threads) per round trip, and the
//    thread wake-ups per round trip (the process's voluntary and involuntary context switches), which
//    are what limits the rate: the CRC, the copies and the framing are a few microseconds;
//  - a whole update of a container of the shipped size through the transport (I/O threads, event queue,
//    GUI-thread handlers), split into the fixed waits (the debounced scans, the settle after opening a
//    device of the maker's driver, the pause after the erase) and the rest;
//  - the same update on the engine's test port (no threads; reply timers on a virtual clock);
//  - the transport's time beyond its fixed waits beside the test port's time beyond its own, and their
//    ratio;
//  - the rate of threads that only pass a turn round, with two and with three wake-ups per round trip:
//    the floors of a round trip with that many hand-offs between threads;
//  - the peak resident memory, after each phase.
// Every figure is the median of repeated runs, since the machine may be busy with other work.
//
// Usage: bench_transport [round trips per round] [rounds] [updates per kind]
#include "EngineTestSupport.h"
#include "ScriptedDevice.h"
#include "engine/ITProtocol.h"
#include "engine/UpdateEngine.h"

#include "brok/Port/PortUSB.h"
#include "brok/USB/Factory.h"
#include "brok/USB/USBMan.h"
#include "platform/MakerIds.h"
#include "platform/virtual/KestoSimUsbDevice.h"
#include "platform/virtual/VirtualUsbPlatform.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>

#ifdef __linux__
#include <sys/resource.h>
#endif

namespace {

using Platform::Virtual::VirtualCall;
using Platform::Virtual::VirtualDriver;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kShippedContainerSize = 3973478;
constexpr std::uint32_t kLargestFrame = 49152;
constexpr std::size_t kAcknowledgementSize = 20;
constexpr auto kLimit = std::chrono::seconds(60);
// Round trips before the measured ones: the first reads and writes of a fresh slot are not typical.
constexpr int kWarmUpRoundTrips = 200;
// The waits the transport and the image-transfer client prescribe.
constexpr double kScanDelayMs = Brok::USB::kRescanDelayMs;
constexpr double kSettleMs = 50;
constexpr double kAfterEraseMs = CITProtocol::kAfterEraseMs;
// The time a frame of the largest size takes on the wire at USB 2.0 High Speed, for the host's share.
constexpr double kWireFrameMs = 0.93;

struct Settings {
    int roundTrips = 2000;
    int rounds = 5;
    int updates = 3;
};

// A kind of driver, and for the generic one how its completions reach the manager: through the records'
// events and the device's thread (as on Windows), or through the completion hook of a backend whose own
// thread sees them (as libusb's event thread does; on the virtual bus a thread of the bus).
struct DriverPath {
    VirtualDriver driver;
    bool hooks;
    const char* name;
};

const DriverPath kPaths[] = {
    {VirtualDriver::WinUsb, false, "WinUSB"},
    {VirtualDriver::WinUsb, true, "WinUSB, hook"},
    {VirtualDriver::Maker, false, "maker's driver"},
};

const char* KindName(const DriverPath& path) {
    return path.name;
}

double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(rank, values.size() - 1)];
}

double Milliseconds(Clock::duration span) {
    return std::chrono::duration<double, std::milli>(span).count();
}

// CPU time of the whole process (every thread), in milliseconds.
double ProcessCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The thread wake-ups of the process so far: every context switch of any of its threads, voluntary
// (it waited) or not (it was preempted). Negative where the system does not say.
double ContextSwitches() {
#ifdef __linux__
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0) {
        return static_cast<double>(usage.ru_nvcsw) + static_cast<double>(usage.ru_nivcsw);
    }
#endif
    return -1;
}

// The peak resident memory of the process so far, in MiB; negative where the system does not say.
double PeakResidentMiB() {
#ifdef __linux__
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0) {
        return static_cast<double>(usage.ru_maxrss) / 1024.0;
    }
#endif
    return -1;
}

// Runs timers and queued events until done() holds or the limit passes.
class CLoop {
public:
    CLoop() : m_loop(wxTheApp->GetTraits()->CreateEventLoop()) { wxEventLoopBase::SetActive(m_loop.get()); }
    ~CLoop() { wxEventLoopBase::SetActive(nullptr); }
    bool RunUntil(const std::function<bool()>& done) {
        const auto deadline = Clock::now() + kLimit;
        for (;;) {
            wxTheApp->ProcessPendingEvents();
            if (done()) {
                return true;
            }
            if (Clock::now() >= deadline) {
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

Platform::Virtual::VirtualDeviceConfig Driver(VirtualDriver driver) {
    Platform::Virtual::VirtualDeviceConfig config;
    config.driver = driver;
    return config;
}

// --- the machine's floor -----------------------------------------------------------------------------

// Threads that pass a turn round a ring and do nothing else: a round trip of the ring is one wake-up
// per thread. With two threads it is as few as any round trip through the transport can have (the I/O
// thread collects the answer, the GUI thread handles it); with three, as few as the transport's threads
// allow when the device's thread also hands the written frame on (the GUI thread starts a transfer, the
// I/O thread collects it and posts the completion, the GUI thread handles it and starts the next).
// The rate is the most this machine allows any such round trip, whatever the host does in between.
struct HandOffFigures {
    double perSecond = 0;
    double wakeUpsPerTrip = 0;
};

HandOffFigures HandOffsPerSecond(int threads, int count) {
    std::mutex mutex;
    // One per thread, so that a pass wakes only the thread whose turn it is.
    std::vector<std::condition_variable> changed(static_cast<std::size_t>(threads));
    int turn = 0;
    auto waitFor = [&](std::unique_lock<std::mutex>& lock, int self) {
        changed[static_cast<std::size_t>(self)].wait(lock, [&] { return turn == self; });
    };
    auto pass = [&](int self) {
        std::unique_lock<std::mutex> lock(mutex);
        waitFor(lock, self);
        turn = (self + 1) % threads;
        changed[static_cast<std::size_t>(turn)].notify_one();
    };
    std::vector<std::thread> others;
    for (int self = 1; self < threads; ++self) {
        others.emplace_back([&, self] {
            for (int i = 0; i < count; ++i) {
                pass(self);
            }
        });
    }
    const double switchesBefore = ContextSwitches();
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        pass(0);
        std::unique_lock<std::mutex> lock(mutex);
        waitFor(lock, 0);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double switches = ContextSwitches() - switchesBefore;
    for (std::thread& other : others) {
        other.join();
    }
    HandOffFigures figures;
    figures.perSecond = seconds > 0 ? count / seconds : 0;
    figures.wakeUpsPerTrip = switches / count;
    return figures;
}

// --- round trips ----------------------------------------------------------------------------------------

struct RoundTripFigures {
    std::vector<double> ratePerSecond;  // per round
    std::vector<double> cpuPerTripUs;   // per round
    std::vector<double> wakeUpsPerTrip; // per round
    std::vector<double> p99PerRoundUs;  // per round
    std::vector<double> tripsUs;        // every measured round trip
    double peakAfterFirstRoundMiB = 0;
    double peakAfterLastRoundMiB = 0;
};

bool MeasureRoundTrips(const DriverPath& driver, const Settings& settings, RoundTripFigures& figures) {
    CLoop loop;
    Platform::Virtual::CVirtualUsbPlatform platform;
    if (driver.hooks) {
        platform.OfferCompletionHooks();
    }
    wxEvtHandler window;
    auto device = std::make_shared<BrokTest::CScriptedDevice>();
    device->KeepTransfers(false);
    // The device's side costs nothing: what is measured is the host's.
    device->AnswerAtOnce(true);
    const std::vector<std::uint8_t> acknowledgement = BrokTest::MakeFrame(2, 3, 6, {0, 0});
    if (acknowledgement.size() != kAcknowledgementSize) {
        std::fprintf(stderr, "the acknowledgement has %zu bytes\n", acknowledgement.size());
        return false;
    }
    device->SetReply(acknowledgement);
    platform.Plug(L"\\\\?\\usb#bench", device, Driver(driver.driver));
    Brok::USB::CFactory factory(platform, &window, 1);
    Brok::Port::CPortUSB port(&factory, InstrumentFilter(), &window, false);
    CCountingProtocol protocol(&port);
    port.RegisterProtocol(&protocol);
    if (!loop.RunUntil([&] { return port.IsConnected(); })) {
        std::fprintf(stderr, "%s: the device was not opened\n", KindName(driver));
        return false;
    }
    std::vector<std::uint8_t> frame =
        BrokTest::MakeFrame(2, 3, 5, std::vector<std::uint8_t>(kLargestFrame - 18, 0xA5));
    auto roundTrip = [&] {
        const int before = protocol.received;
        Tarn::CBitStreamO out(frame.data(), kLargestFrame * 8);
        out.SetPos(kLargestFrame * 8);
        return protocol.Send(out) >= 0 && loop.RunUntil([&] { return protocol.received > before; });
    };
    for (int i = 0; i < kWarmUpRoundTrips; ++i) {
        if (!roundTrip()) {
            std::fprintf(stderr, "%s: no acknowledgement\n", KindName(driver));
            return false;
        }
    }
    for (int round = 0; round < settings.rounds; ++round) {
        const std::size_t receivedBefore = device->ReceivedCount();
        std::vector<double> trips;
        trips.reserve(static_cast<std::size_t>(settings.roundTrips));
        const double cpuStart = ProcessCpuMs();
        const double switchesStart = ContextSwitches();
        const auto start = Clock::now();
        for (int i = 0; i < settings.roundTrips; ++i) {
            const auto sent = Clock::now();
            if (!roundTrip()) {
                std::fprintf(stderr, "%s: no acknowledgement\n", KindName(driver));
                return false;
            }
            trips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
        }
        const double wallMs = Milliseconds(Clock::now() - start);
        const double cpuMs = ProcessCpuMs() - cpuStart;
        const double switches = ContextSwitches() - switchesStart;
        // The device keeps only what is checked here: how many frames came, and the size of the last.
        if (device->ReceivedCount() - receivedBefore != static_cast<std::size_t>(settings.roundTrips) ||
            device->LastReceivedSize() != kLargestFrame) {
            std::fprintf(stderr, "%s: the device did not receive every frame whole\n", KindName(driver));
            return false;
        }
        figures.ratePerSecond.push_back(settings.roundTrips / (wallMs / 1e3));
        figures.cpuPerTripUs.push_back(cpuMs * 1e3 / settings.roundTrips);
        figures.wakeUpsPerTrip.push_back(switches / settings.roundTrips);
        figures.p99PerRoundUs.push_back(Percentile(trips, 0.99));
        figures.tripsUs.insert(figures.tripsUs.end(), trips.begin(), trips.end());
        if (round == 0) {
            figures.peakAfterFirstRoundMiB = PeakResidentMiB();
        }
    }
    figures.peakAfterLastRoundMiB = PeakResidentMiB();
    return true;
}

// --- whole updates --------------------------------------------------------------------------------------

const std::vector<std::uint8_t>& ShippedSizeContainer() {
    static const std::vector<std::uint8_t> container =
        VkTest::MakeContainer(kShippedContainerSize, VkTest::kImageVersion, VkTest::kImageBuild);
    return container;
}

struct UpdateFigures {
    double totalMs = 0;
    double scans = 0;
    double settles = 0;
    double afterErase = 0;
    double FixedMs() const { return scans * kScanDelayMs + settles * kSettleMs + afterErase * kAfterEraseMs; }
    double RestMs() const { return totalMs - FixedMs(); }
};

bool UpdateThroughTransport(const DriverPath& driver, UpdateFigures& figures) {
    const std::vector<std::uint8_t>& container = ShippedSizeContainer();
    CLoop loop;
    Platform::Virtual::CVirtualUsbPlatform platform;
    if (driver.hooks) {
        platform.OfferCompletionHooks();
    }
    Platform::Virtual::CVirtualFaults& calls = platform.Faults();
    wxEvtHandler window;
    VkTest::CProgressRecorder progress;
    auto factory = std::make_unique<Brok::USB::CFactory>(platform, &window, 1);
    // The first scan, with no device yet, tells how many interface classes one scan enumerates.
    if (!loop.RunUntil([&] { return calls.Count(VirtualCall::GetPresentInterfaces) > 0; })) {
        std::fprintf(stderr, "no scan\n");
        return false;
    }
    const unsigned classesPerScan = calls.Count(VirtualCall::GetPresentInterfaces);
    auto port = std::make_unique<Brok::Port::CPortUSB>(factory.get(), InstrumentFilter(), &window, false);
    auto engine = std::make_unique<CUpdateEngine>(&progress, port.get());
    engine->ValidateImage(container.data(), static_cast<std::uint32_t>(container.size()));
    auto instrument = std::make_shared<Platform::Virtual::CKestoSimUsbDevice>();
    platform.Plug(L"\\\\?\\usb#bench", instrument, Driver(driver.driver));
    if (!loop.RunUntil([&] { return progress.UpdateEnabled(); })) {
        std::fprintf(stderr, "%s: the instrument was not ready: %s\n", KindName(driver),
                     progress.LastText().c_str());
        return false;
    }
    const unsigned scansBefore = calls.Count(VirtualCall::GetPresentInterfaces);
    const unsigned opensBefore = calls.Count(VirtualCall::AttachFile);
    const auto start = Clock::now();
    const bool done = engine->StartUpdate(container.data(), static_cast<std::uint32_t>(container.size())) &&
                      loop.RunUntil([&] { return engine->Outcome().has_value(); }) &&
                      engine->Outcome()->end == UpdateEnd::Verified;
    figures.totalMs = Milliseconds(Clock::now() - start);
    if (!done) {
        std::fprintf(stderr, "%s: the update failed: %s\n", KindName(driver), progress.LastText().c_str());
        return false;
    }
    figures.scans = (calls.Count(VirtualCall::GetPresentInterfaces) - scansBefore) / classesPerScan;
    // Every open of a device of the maker's driver attaches its file to the completion queue once, and
    // settles after its first read.
    figures.settles = calls.Count(VirtualCall::AttachFile) - opensBefore;
    // One update runs the image-transfer client once, which pauses once after its erase.
    figures.afterErase = 1;
    engine.reset();
    port.reset();
    factory.reset();
    return true;
}

bool UpdateOnTestPort(double& totalMs) {
    VkTest::CUpdateRig rig(KestoSim::Settings(), ShippedSizeContainer());
    rig.Connect();
    const auto start = Clock::now();
    rig.Update();
    totalMs = Milliseconds(Clock::now() - start);
    if (!rig.engine->Outcome() || rig.engine->Outcome()->end != UpdateEnd::Verified) {
        std::fprintf(stderr, "test port: the update failed: %s\n", rig.progress.LastText().c_str());
        return false;
    }
    return true;
}

int Positive(const char* text, int fallback) {
    const int value = text != nullptr ? std::atoi(text) : 0;
    return value > 0 ? value : fallback;
}

} // namespace

// Long by nature: each benchmark in turn, with the figures it prints.
int main(int argc, char** argv) {
    Settings settings;
    settings.roundTrips = Positive(argc > 1 ? argv[1] : nullptr, settings.roundTrips);
    settings.rounds = Positive(argc > 2 ? argv[2] : nullptr, settings.rounds);
    settings.updates = Positive(argc > 3 ? argv[3] : nullptr, settings.updates);
    VkTest::EnsureWx();

    std::printf("Round trips of a %u-byte frame and its %zu-byte acknowledgement (%d rounds of %d, after %d "
                "to warm up)\n",
                kLargestFrame, kAcknowledgementSize, settings.rounds, settings.roundTrips, kWarmUpRoundTrips);
    // The floors are measured between the drivers' rounds as well as before them, so that a load that
    // comes and goes on a shared machine weighs on both alike.
    std::vector<double> twoWayRates;
    std::vector<double> twoWayWakeUps;
    std::vector<double> threeWayRates;
    std::vector<double> threeWayWakeUps;
    auto measureFloors = [&] {
        for (int round = 0; round < settings.rounds; ++round) {
            const HandOffFigures two = HandOffsPerSecond(2, settings.roundTrips);
            const HandOffFigures three = HandOffsPerSecond(3, settings.roundTrips);
            twoWayRates.push_back(two.perSecond);
            twoWayWakeUps.push_back(two.wakeUpsPerTrip);
            threeWayRates.push_back(three.perSecond);
            threeWayWakeUps.push_back(three.wakeUpsPerTrip);
        }
    };
    std::vector<RoundTripFigures> perDriver;
    for (const DriverPath& driver : kPaths) {
        measureFloors();
        RoundTripFigures figures;
        if (!MeasureRoundTrips(driver, settings, figures)) {
            return 1;
        }
        perDriver.push_back(figures);
    }
    measureFloors();
    const double twoWayFloor = Median(twoWayRates);
    const double threeWayFloor = Median(threeWayRates);
    for (std::size_t i = 0; i < perDriver.size(); ++i) {
        const RoundTripFigures& figures = perDriver[i];
        const double rate = Median(figures.ratePerSecond);
        std::printf("  %-15s %8.0f round trips/s   one round trip: median %6.1f us, p99 %7.1f us "
                    "(median of the rounds' p99: %7.1f us)   process CPU %5.1f us per round trip\n",
                    KindName(kPaths[i]), rate, Median(figures.tripsUs), Percentile(figures.tripsUs, 0.99),
                    Median(figures.p99PerRoundUs), Median(figures.cpuPerTripUs));
        std::printf("  %-15s %.1f wake-ups per round trip   %.2f of the floor for 3 wake-ups, %.2f of the "
                    "floor for 2 wake-ups   host time per frame %.1f %% of a %.2f ms wire frame\n",
                    "", Median(figures.wakeUpsPerTrip), threeWayFloor > 0 ? rate / threeWayFloor : 0,
                    twoWayFloor > 0 ? rate / twoWayFloor : 0,
                    100.0 * Median(figures.tripsUs) / (kWireFrameMs * 1e3), kWireFrameMs);
        const auto slow = std::count_if(figures.tripsUs.begin(), figures.tripsUs.end(),
                                        [](double us) { return us >= 1000; });
        std::printf("  %-15s round trips of 1 ms or more: %.2f %%, the longest %.1f us\n", "",
                    100.0 * static_cast<double>(slow) / static_cast<double>(figures.tripsUs.size()),
                    Percentile(figures.tripsUs, 1.0));
        std::printf("  %-15s rates of the rounds:", "");
        for (double roundRate : figures.ratePerSecond) {
            std::printf(" %.0f", roundRate);
        }
        std::printf(
            "\n  %-15s peak resident memory after the first round %.1f MiB, after the last %.1f MiB\n", "",
            figures.peakAfterFirstRoundMiB, figures.peakAfterLastRoundMiB);
    }
    std::printf("  %-15s %8.0f round trips/s of two threads that only wake each other (%.1f wake-ups per "
                "round trip): the machine's floor for 2 wake-ups per round trip\n",
                "floor", twoWayFloor, Median(twoWayWakeUps));
    std::printf("  %-15s %8.0f round trips/s of three threads that pass a turn round (%.1f wake-ups per "
                "round trip): the machine's floor for 3 wake-ups per round trip\n",
                "floor", threeWayFloor, Median(threeWayWakeUps));

    std::printf("\nA whole update of a %u-byte container (median of %d)\n", kShippedContainerSize,
                settings.updates);
    std::vector<double> testPort;
    for (int i = 0; i < settings.updates; ++i) {
        double totalMs = 0;
        if (!UpdateOnTestPort(totalMs)) {
            return 1;
        }
        testPort.push_back(totalMs);
    }
    const double testPortMs = Median(testPort);
    const double testPortRestMs = testPortMs - kAfterEraseMs;
    std::printf("  %-15s %8.1f ms: fixed waits %6.1f ms (the pause after the erase), the rest %6.1f ms\n",
                "test port", testPortMs, kAfterEraseMs, testPortRestMs);
    for (const DriverPath& driver : kPaths) {
        std::vector<double> totals;
        std::vector<double> fixed;
        std::vector<double> rests;
        UpdateFigures last;
        for (int i = 0; i < settings.updates; ++i) {
            UpdateFigures figures;
            if (!UpdateThroughTransport(driver, figures)) {
                return 1;
            }
            totals.push_back(figures.totalMs);
            fixed.push_back(figures.FixedMs());
            rests.push_back(figures.RestMs());
            last = figures;
        }
        const double restMs = Median(rests);
        std::printf("  %-15s %8.1f ms: fixed waits %6.1f ms (%.0f scans of %.0f ms, %.0f settles of %.0f ms, "
                    "%.0f pause of %.0f ms), the rest %6.1f ms\n",
                    KindName(driver), Median(totals), Median(fixed), last.scans, kScanDelayMs, last.settles,
                    kSettleMs, last.afterErase, kAfterEraseMs, restMs);
        // Like for like: each side's own work, without the waits it is prescribed. The test port's whole
        // time would be mostly its pause after the erase, and a ratio against it would say little.
        std::printf(
            "  %-15s beyond the fixed waits: the transport %.1f ms, the test port %.1f ms: %.1f times "
            "the test port's\n",
            "", restMs, testPortRestMs, testPortRestMs > 0 ? restMs / testPortRestMs : 0);
    }
    std::printf("\nPeak resident memory of the run: %.1f MiB\n", PeakResidentMiB());
    return 0;
}
