// A whole update through the USB transport, on both kinds of driver: the engine on the USB port, the
// virtual instrument on the virtual bus, every frame through the I/O threads and the GUI event queue.
#include "support/TransportFixture.h"

#include "EngineTestSupport.h"
#include "engine/UpdateEngine.h"

#include <set>

namespace {

using namespace BrokTest;
using Brok::Port::EVT_PORT_CONNECTED;
using Brok::Port::EVT_PORT_DISCONNECTED;
using Platform::Virtual::VirtualDeviceConfig;
using Platform::Virtual::VirtualDriver;
using State = CUpdateEngine::State;

constexpr const char* kSucceeded = "status Update completed successfully.";

// The virtual instrument, whose cable can be set to come out as the next data block of the transfer
// arrives: the block is lost and the instrument leaves the bus, with no other write of the tool under way.
class CUnpluggableInstrument : public Platform::Virtual::CKestoSimUsbDevice {
public:
    using CKestoSimUsbDevice::CKestoSimUsbDevice;
    // Call inside CVirtualUsbPlatform::Locked.
    void PullCableAtNextDataBlock() { m_armed = true; }
    void ReceiveFromHost(const std::uint8_t* data, std::size_t size) override {
        constexpr std::uint32_t kImageTransfer = 2;
        constexpr std::uint32_t kDataBlock = 4;
        if (m_armed && size >= 16 && Field(data, 4) == kImageTransfer && Field(data, 12) == kDataBlock) {
            m_armed = false;
            Instrument().faults().unplugAtFrame = Instrument().FramesReceived();
        }
        CKestoSimUsbDevice::ReceiveFromHost(data, size);
    }

private:
    static std::uint32_t Field(const std::uint8_t* data, std::size_t offset) {
        return static_cast<std::uint32_t>(data[offset] << 24 | data[offset + 1] << 16 |
                                          data[offset + 2] << 8 | data[offset + 3]);
    }
    bool m_armed = false;
};

class UpdateThroughTransport : public CTransportTest, public ::testing::WithParamInterface<VirtualDriver> {
protected:
    void SetUp() override {
        VkTest::EnsureWx();
        container =
            VkTest::MakeContainer(VkTest::kSmallContainerSize, VkTest::kImageVersion, VkTest::kImageBuild);
        MakeFactory();
        MakePort();
        engine = std::make_unique<CUpdateEngine>(&progress, port.get());
        ASSERT_TRUE(engine->ValidateImage(container.data(), static_cast<std::uint32_t>(container.size())));
        config.driver = GetParam();
        instrument = std::make_shared<CUnpluggableInstrument>(VkTest::SmallInstrument());
        platform.Plug(DevicePath(L"K4"), instrument, config);
    }
    void TearDown() override {
        engine.reset();
        CTransportTest::TearDown();
    }
    bool VersionsRead() {
        return loop.RunUntil([&] { return progress.UpdateEnabled() && engine->GetState() == State::Idle; });
    }
    bool Finished() {
        return loop.RunUntil([&] { return progress.Saw(kSucceeded) || engine->GetState() == State::Failed; });
    }
    bool Start() {
        return engine->StartUpdate(container.data(), static_cast<std::uint32_t>(container.size()));
    }
    // Pulls the cable, waits until the transport has seen the instrument go, plugs it in again and waits
    // until the port has it open.
    void Replug() {
        const std::size_t connected = window.Count(EVT_PORT_CONNECTED);
        platform.Unplug(DevicePath(L"K4"));
        ASSERT_TRUE(loop.RunUntil([&] { return !Manager().GetDriverList().Contains(DevicePath(L"K4")); }));
        platform.Plug(DevicePath(L"K4"), instrument, config);
        ASSERT_TRUE(WaitForEvents(EVT_PORT_CONNECTED, connected + 1));
    }
    KestoSim::InstallOutcome Outcome() {
        KestoSim::InstallOutcome outcome = KestoSim::InstallOutcome::NotAttempted;
        platform.Locked([&] { outcome = instrument->Instrument().LastInstall().outcome; });
        return outcome;
    }

    VkTest::CProgressRecorder progress;
    std::unique_ptr<CUpdateEngine> engine;
    std::vector<std::uint8_t> container;
    VirtualDeviceConfig config;
    std::shared_ptr<CUnpluggableInstrument> instrument;
};

TEST_P(UpdateThroughTransport, TheInstrumentIsUpdatedAndVerified) {
    ASSERT_TRUE(VersionsRead());
    const int doneBefore = VkTest::UpdateDoneCount();
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Finished());
    EXPECT_TRUE(progress.Saw(kSucceeded)) << progress.LastText();
    EXPECT_EQ(VkTest::UpdateDoneCount(), doneBefore + 1);
    EXPECT_EQ(Outcome(), KestoSim::InstallOutcome::Installed);
    EXPECT_EQ(window.Count(EVT_PORT_DISCONNECTED), 2u) << "into the update image and back into the OS";
    EXPECT_EQ(window.Count(EVT_PORT_CONNECTED), 3u);
    EXPECT_EQ(port->GetDeviceInfo().version, VkTest::kImageVersion);
    EXPECT_EQ(port->GetDeviceInfo().imageType, 0);
}

TEST_P(UpdateThroughTransport, ReadErrorsDuringTheRebootsDoNotStopTheUpdate) {
    ASSERT_TRUE(VersionsRead());
    ASSERT_TRUE(Start());
    // The errors a dying connection can leave behind (a read and an event-channel read that failed),
    // delivered as the stream would while the instrument reboots.
    std::set<State> injected;
    auto inject = [&] {
        const State state = engine->GetState();
        if ((state == State::RebootingToUpdate || state == State::Restarting) &&
            injected.insert(state).second) {
            for (const auto& [type, code] : {std::make_pair(Brok::USB::EVT_STREAM_DATA, 7u),
                                             std::make_pair(Brok::USB::EVT_STREAM_EVENT_DATA, 9u)}) {
                Brok::USB::CIOEvent failed(type, Brok::USB::kNoSlot, port->GetStream());
                failed.SetResult(Brok::USB::USBResult(code, Platform::kErrorDeviceNotConnected));
                port->GetStream()->PostEvent(failed);
            }
        }
        return progress.Saw(kSucceeded) || engine->GetState() == State::Failed;
    };
    ASSERT_TRUE(loop.RunUntil(inject));
    EXPECT_EQ(injected.size(), 2u);
    EXPECT_TRUE(progress.Saw(kSucceeded)) << progress.LastText();
    EXPECT_GE(window.Count(Brok::Port::EVT_PORT_ERROR), 4u);
    EXPECT_EQ(Outcome(), KestoSim::InstallOutcome::Installed);
}

TEST_P(UpdateThroughTransport, UnpluggingDuringTheTransferLosesContactAndTheReturningInstrumentIsReadAgain) {
    ASSERT_TRUE(VersionsRead());
    ASSERT_TRUE(Start());
    ASSERT_TRUE(loop.RunUntil([&] { return engine->GetState() == State::Transferring; }));
    platform.Locked([&] { instrument->PullCableAtNextDataBlock(); });
    ASSERT_TRUE(loop.RunUntil([&] { return engine->GetState() == State::Failed; }));
    // The port has no description of a device that has gone; the engine still names the one it had.
    EXPECT_EQ(progress.LastText(), "ERROR: Lost contact with Velmar Kesto 4.");
    ASSERT_TRUE(WaitForEvents(Brok::USB::EVT_DEVICE_REMOVED, 1));
    EXPECT_EQ(Outcome(), KestoSim::InstallOutcome::NotAttempted);

    // Plugged in again, the instrument is found at once; the failed engine needs it unplugged once more
    // before it reads the versions again.
    Replug();
    EXPECT_EQ(engine->GetState(), State::Failed);
    progress.Clear();
    Replug();
    ASSERT_TRUE(VersionsRead());
    EXPECT_EQ(port->GetDeviceInfo().imageType, 4) << "it still runs its update image";
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Finished());
    EXPECT_TRUE(progress.Saw(kSucceeded)) << progress.LastText();
    EXPECT_EQ(Outcome(), KestoSim::InstallOutcome::Installed);
}

INSTANTIATE_TEST_SUITE_P(BothDrivers, UpdateThroughTransport,
                         ::testing::Values(VirtualDriver::WinUsb, VirtualDriver::Maker),
                         [](const ::testing::TestParamInfo<VirtualDriver>& param) {
                             return param.param == VirtualDriver::WinUsb ? std::string("WinUsb")
                                                                         : std::string("MakersDriver");
                         });

} // namespace
