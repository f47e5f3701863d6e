// A whole update through the USB transport on both kinds of driver, with the instrument leaving the bus
// when its n-th message arrives, n = 0, 1, 2, ... until a run goes through untouched: the cable pulled
// (the instrument keeps running its image until it is plugged in again) or the power lost (it comes back
// by itself and starts from what its flash holds). Every disturbed run must show an error text and never
// success; the user then plugs the instrument in again (twice where the engine waits in Failed), and
// the next update must end verified with the new OS in the instrument.
#include "support/BusUpdateRig.h"

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <tuple>

namespace {

using namespace BrokTest;
using Platform::Virtual::VirtualDriver;
using State = CUpdateEngine::State;

enum class Loss { CablePulled, PowerCut };

// The instrument, remembering every frame it received as "protocol/message" for the reports.
class CRecordingInstrument : public Platform::Virtual::CKestoSimUsbDevice {
public:
    using CKestoSimUsbDevice::CKestoSimUsbDevice;
    void ReceiveFromHost(const std::uint8_t* data, std::size_t size) override {
        std::string name = "short frame";
        if (size >= 16) {
            name = std::to_string(Field(data, 4)) + "/" + std::to_string(Field(data, 12));
        }
        received.push_back(name);
        CKestoSimUsbDevice::ReceiveFromHost(data, size);
    }
    std::vector<std::string> received;

private:
    static std::uint32_t Field(const std::uint8_t* data, std::size_t offset) {
        return static_cast<std::uint32_t>(data[offset] << 24 | data[offset + 1] << 16 |
                                          data[offset + 2] << 8 | data[offset + 3]);
    }
};

struct Scenario {
    bool firstSucceeded = false;
    std::string firstError; // the engine's failure as the window showed it, before the user stepped in
    std::string lastText;   // what the window showed last by then
    int replugs = 0;        // how often the user plugged the instrument in again before Update was offered
    bool recovered = false; // the next update ended verified with the new OS in the instrument
    std::uint32_t framesReceived = 0;
};

class TransportSweep : public ::testing::TestWithParam<std::tuple<Loss, VirtualDriver>> {
protected:
    TransportSweep() { VkTest::EnsureWx(); }

    static std::vector<std::uint8_t> Container() {
        return VkTest::MakeContainer(VkTest::kSmallContainerSize, VkTest::kImageVersion, VkTest::kImageBuild);
    }

    // One run with the loss armed at frame n (none: undisturbed), then what the user does to recover.
    Scenario Run(std::optional<std::uint32_t> n, std::vector<std::string>* frames = nullptr) {
        const auto [loss, driver] = GetParam();
        Platform::Virtual::CVirtualUsbPlatform platform;
        wxEvtHandler window;
        CBusUpdateRig rig(platform, window, Container());
        auto instrument = std::make_shared<CRecordingInstrument>(VkTest::SmallInstrument());
        KestoSim::Faults& faults = instrument->Instrument().faults();
        (loss == Loss::CablePulled ? faults.unplugAtFrame : faults.powerCutAtFrame) = n;
        rig.MakeTool();
        rig.Plug(instrument, driver);

        Scenario scenario;
        CUpdateEngine& engine = rig.Engine();
        // A failed update may already be Idle again: the instrument's leaving after the failure ends it.
        auto stopped = [&] {
            return engine.GetState() == State::Failed || rig.Verified() ||
                   (engine.GetState() == State::Idle && !rig.FailureShown().empty());
        };
        // The engine waits without a time limit for an instrument that left after a reboot request.
        auto waitsForReturn = [&] {
            bool gone = false;
            platform.Locked([&] {
                gone = !instrument->Instrument().IsOnBus() && !instrument->Instrument().IsRebooting();
            });
            return (engine.GetState() == State::AwaitUpdateMode ||
                    engine.GetState() == State::AwaitRestart) &&
                   !rig.Port().IsConnected() && gone;
        };
        rig.RunUntil(
            [&] { return (rig.Status().UpdateOffered() && engine.GetState() == State::Idle) || stopped(); });
        if (engine.GetState() == State::Idle && rig.Status().UpdateOffered()) {
            rig.StartUpdate();
            EXPECT_TRUE(rig.RunUntil([&] { return stopped() || waitsForReturn(); })) << rig.Status().Last();
        }
        scenario.firstSucceeded = rig.Verified();
        if (scenario.firstSucceeded) {
            scenario.recovered = rig.InstrumentHasNewOs();
        } else {
            // The user plugs the instrument in again until the tool offers Update.
            auto offered = [&] { return rig.Status().UpdateOffered() && engine.GetState() == State::Idle; };
            while (!offered() && scenario.replugs < 3) {
                ++scenario.replugs;
                EXPECT_TRUE(rig.Replug());
                rig.RunUntil([&] { return offered() || stopped() || waitsForReturn(); });
            }
            scenario.firstError = rig.FailureShown();
            scenario.lastText = rig.Status().Last();
            EXPECT_FALSE(rig.Verified());
            scenario.recovered = rig.UpdateOnce() && rig.InstrumentHasNewOs();
        }
        platform.Locked([&] {
            scenario.framesReceived = instrument->Instrument().FramesReceived();
            if (frames != nullptr) {
                *frames = instrument->received;
            }
        });
        return scenario;
    }
};

TEST_P(TransportSweep, EveryMessageInTurn) {
    std::vector<std::string> reference;
    const Scenario clean = Run(std::nullopt, &reference);
    ASSERT_TRUE(clean.firstSucceeded);
    ASSERT_TRUE(clean.recovered);
    ASSERT_GE(reference.size(), 30u);

    std::map<int, int> byReplugs;
    std::vector<std::string> unrecovered;
    std::uint32_t runs = 0;
    for (std::uint32_t n = 0;; ++n) {
        SCOPED_TRACE("lost at message " + std::to_string(n));
        const Scenario scenario = Run(n);
        ++runs;
        if (n >= reference.size()) {
            // The loss never came: an undisturbed update.
            EXPECT_TRUE(scenario.firstSucceeded);
            EXPECT_TRUE(scenario.recovered);
            EXPECT_EQ(scenario.framesReceived, reference.size());
            break;
        }
        EXPECT_FALSE(scenario.firstSucceeded);
        // The engine's outcome is the failure, and the window showed its text.
        EXPECT_FALSE(scenario.firstError.empty()) << "last text '" << scenario.lastText << "'";
        EXPECT_LE(scenario.replugs, 2);
        ++byReplugs[scenario.replugs];
        if (!scenario.recovered) {
            unrecovered.push_back("message " + std::to_string(n) + " (" + reference[n] + ")");
        }
    }
    for (const std::string& where : unrecovered) {
        ADD_FAILURE() << "the instrument could not be updated again after a loss at " << where;
    }
    std::cout << "[ sweep    ] " << runs << " runs over " << reference.size() << " messages;";
    for (const auto& [replugs, count] : byReplugs) {
        std::cout << " " << count << " recovered after " << replugs << " replug(s);";
    }
    std::cout << " " << unrecovered.size() << " not recovered" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(BothDrivers, TransportSweep,
                         ::testing::Combine(::testing::Values(Loss::CablePulled, Loss::PowerCut),
                                            ::testing::Values(VirtualDriver::WinUsb, VirtualDriver::Maker)),
                         [](const ::testing::TestParamInfo<std::tuple<Loss, VirtualDriver>>& param) {
                             return std::string(std::get<0>(param.param) == Loss::CablePulled ? "CablePulled"
                                                                                              : "PowerCut") +
                                    (std::get<1>(param.param) == VirtualDriver::WinUsb ? "OnWinUsb"
                                                                                       : "OnMakersDriver");
                         });

} // namespace
