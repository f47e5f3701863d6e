// The cable pulled at every fifth message of a whole update on the linux backend: the tool over the
// real libusb, the virtual instrument emulated below the usbfs device file. Every disturbed run must
// show an error text and never success; plugged in again (twice where the engine waits in Failed), the
// instrument must take the next update and run the new OS.
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EmulationSupport.h"
#include "EngineTestSupport.h"
#include "InstrumentFunction.h"
#include "UsbfsEmulator.h"
#include "brok/Port/PortUSB.h"
#include "brok/USB/Factory.h"
#include "engine/UpdateEngine.h"
#include "platform/MakerIds.h"
#include "platform/linux/LibusbUsbPlatform.h"
#include "support/BusUpdateRig.h"
#include "support/TestLoop.h"

namespace UsbEmulation {
namespace {

using State = CUpdateEngine::State;

// Runs a whole update against an emulated instrument again and again: first undisturbed, to learn
// how many messages it takes, then with the pull moved forward until it lies past the end. Each
// pass builds its own instrument, emulator, platform, factory, port and engine, so no state
// carries over. Predicates over engine, status, port and instrument decide when the loop may stop
// waiting. The outcome is copied into a Scenario, which the test body judges, while Run raises
// expectations of its own on the way.
constexpr int kFactoryId = 7;
constexpr std::uint32_t kEvery = 5;

struct Scenario {
    bool firstSucceeded = false;
    std::string firstError; // the engine's failure as the window showed it
    std::string lastText;
    // Pull-and-plug cycles needed before the update was offered again. Run gives up at 3 and the
    // test accepts 2 at most, so a third cycle shows as a failure.
    int replugs = 0;
    bool recovered = false;
    std::uint32_t framesReceived = 0;
};

class LibusbUnplugSweep : public ::testing::Test {
protected:
    void SetUp() override {
        VK_REQUIRE_EMULATION();
        VkTest::EnsureWx();
    }

    // One update with the cable pulled at frame n (none: undisturbed), then the user's recovery. Long by
    // nature: its steps share the emulated device and the tool made here.
    Scenario Run(std::optional<std::uint32_t> n) {
        CInstrumentFunction function(VkTest::SmallInstrument());
        function.Instrument().faults().unplugAtFrame = n;
        auto emulator = std::make_unique<CUsbfsEmulator>();
        CEmulatedDevice& device = emulator->AddDevice(function.Identity(2), function);
        device.Plug();
        const std::vector<std::uint8_t> container =
            VkTest::MakeContainer(VkTest::kSmallContainerSize, VkTest::kImageVersion, VkTest::kImageBuild);
        Scenario scenario;
        {
            BrokTest::CTestLoop loop;
            wxEvtHandler window;
            BrokTest::CStatusSink status;
            Platform::Linux::CLibusbUsbPlatform platform;
            Brok::USB::CFactory factory(platform, &window, kFactoryId);
            Brok::Port::CPortUSB port(
                &factory, Brok::USB::StreamFilter({Platform::kKesto4ProductId}, Brok::USB::kKindMain),
                &window, false);
            CUpdateEngine engine(&status, &port);
            engine.ValidateImage(container.data(), static_cast<std::uint32_t>(container.size()));
            // The rescan debounce fires as soon as it is started.
            auto run = [&](const std::function<bool()>& done) {
                return loop.RunUntil([&] {
                    wxTimer& rescan = factory.GetManager()->GetRescanTimer();
                    if (rescan.IsRunning() && rescan.IsOneShot()) {
                        rescan.Stop();
                        rescan.Notify();
                    }
                    return done();
                });
            };
            auto offered = [&] { return status.UpdateOffered() && engine.GetState() == State::Idle; };
            auto stopped = [&] { return engine.GetState() == State::Failed || BrokTest::Verified(engine); };
            auto gone = [&] {
                bool off = false;
                device.WithDevice([&](IDeviceSide&) {
                    off = !function.Instrument().IsOnBus() && !function.Instrument().IsRebooting();
                });
                return off;
            };
            auto waitsForReturn = [&] {
                return (engine.GetState() == State::AwaitUpdateMode ||
                        engine.GetState() == State::AwaitRestart) &&
                       !port.IsConnected() && gone();
            };
            auto update = [&] {
                status.Forget();
                engine.StartUpdate(container.data(), static_cast<std::uint32_t>(container.size()));
                return run([&] { return stopped() || waitsForReturn(); });
            };
            run([&] { return offered() || stopped(); });
            if (offered()) {
                EXPECT_TRUE(update()) << status.Last();
            }
            scenario.firstSucceeded = BrokTest::Verified(engine);
            if (!scenario.firstSucceeded) {
                while (!offered() && scenario.replugs < 3) {
                    ++scenario.replugs;
                    device.Unplug();
                    EXPECT_TRUE(run([&] { return !port.IsConnected(); }));
                    device.WithDevice([&](IDeviceSide&) { function.Instrument().Attach(); });
                    device.Plug();
                    EXPECT_TRUE(run([&] { return port.IsConnected(); }));
                    run([&] { return offered() || stopped() || waitsForReturn(); });
                }
                scenario.firstError = BrokTest::FailureShown(engine, status);
                scenario.lastText = status.Last();
                EXPECT_FALSE(BrokTest::Verified(engine));
                EXPECT_TRUE(run(offered));
                update();
            }
            device.WithDevice([&](IDeviceSide&) {
                const KestoSim::CInstrument& instrument = function.Instrument();
                scenario.recovered =
                    BrokTest::Verified(engine) && instrument.RunningImage() == KestoSim::ImageType::OS &&
                    instrument.Image(KestoSim::ImageType::OS).version == VkTest::kImageVersion &&
                    instrument.Image(KestoSim::ImageType::OS).build == VkTest::kImageBuild;
                scenario.framesReceived = instrument.FramesReceived();
            });
        }
        emulator.reset();
        return scenario;
    }
};

TEST_F(LibusbUnplugSweep, EveryFifthMessage) {
    const Scenario clean = Run(std::nullopt);
    ASSERT_TRUE(clean.firstSucceeded);
    ASSERT_TRUE(clean.recovered);
    ASSERT_GE(clean.framesReceived, 30u);
    std::uint32_t runs = 0;
    std::uint32_t recovered = 0;
    for (std::uint32_t n = 0;; n += kEvery) {
        SCOPED_TRACE("cable pulled at message " + std::to_string(n));
        const Scenario scenario = Run(n);
        ++runs;
        if (n >= clean.framesReceived) {
            EXPECT_TRUE(scenario.firstSucceeded);
            EXPECT_TRUE(scenario.recovered);
            break;
        }
        EXPECT_FALSE(scenario.firstSucceeded);
        // The engine's outcome is the failure, and the window showed its text.
        EXPECT_FALSE(scenario.firstError.empty()) << "last text '" << scenario.lastText << "'";
        EXPECT_LE(scenario.replugs, 2);
        EXPECT_TRUE(scenario.recovered);
        recovered += scenario.recovered ? 1 : 0;
    }
    std::cout << "[ sweep    ] libusb: " << runs << " runs over " << clean.framesReceived << " messages, "
              << recovered << " disturbed runs recovered" << std::endl;
}

} // namespace
} // namespace UsbEmulation
