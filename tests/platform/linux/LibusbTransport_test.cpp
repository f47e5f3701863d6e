// The whole USB path of the tool on the linux backend: the transport, the USB port and the update
// engine over libusb, against the virtual instrument emulated below the usbfs device file.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EmulationSupport.h"
#include "InstrumentFunction.h"
#include "UsbfsEmulator.h"
#include "brok/Port/PortUSB.h"
#include "brok/USB/Factory.h"
#include "engine/IProgress.h"
#include "engine/UpdateDone.h"
#include "engine/UpdateEngine.h"
#include "platform/MakerIds.h"
#include "platform/UsbInterfaceClasses.h"
#include "platform/linux/LibusbUsbPlatform.h"
#include "platform/virtual/KestoSimUsbDevice.h"
#include "platform/virtual/VirtualUsbPlatform.h"
#include "support/Recorders.h"
#include "support/TestLoop.h"

namespace {

// Grows over the whole run of the test program, so a test compares it with a value taken
// beforehand and not with a fixed number.
int g_updatesDone = 0;

} // namespace

// Defined outside any namespace, because the engine's hook is a global function and this
// definition is the one the test program links. It counts the calls, so that a test can check that
// one update reports its end exactly once.
void UpdateDone() {
    ++g_updatesDone;
}

namespace UsbEmulation {
namespace {

constexpr int kFactoryId = 7;
// An upper bound for the wait on a whole update, not an expected duration: the wait ends as soon
// as its condition holds.
constexpr auto kWholeUpdate = std::chrono::seconds(300);
const std::string kSuccess = "Update completed successfully.";
// The 2 at the end is the port that SetUp gives the emulated device; another port there needs
// another path here.
const std::wstring kInstrumentPath = L"usb:1-2";

// A file that can't be opened gives an empty vector and no error, so the tests check for emptiness
// before they use the image.
std::vector<std::uint8_t> DefaultContainer() {
    std::ifstream file(VK_OS_CONTAINER_FILE, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The window's status sink: keeps the last status or message and whether Update is offered.
class CStatusRecorder : public IProgress {
public:
    void SetProgress(int value) override { percent = value; }
    // Status and message share one field, so the later of the two wins. A wait for kSuccess
    // therefore sees the text whichever call brings it.
    void SetStatus(const wxString& text) override { last = text.ToStdString(); }
    void SetMessage(const wxString& text) override { last = text.ToStdString(); }
    void SetOSVersion(const wxString&) override {}
    void EnableUpdate(bool enable) override { updateOffered = enable; }
    void SetDetails(const wxString&) override {}

    std::string last;
    int percent = 0;
    bool updateOffered = false;
};

// The parts of the tool, made on a given USB platform in the window's order.
struct ToolOn {
    // The port takes a raw pointer to the factory, and the engine raw pointers to the status sink
    // and the port. Members are initialised in the order of their declaration, not of this list,
    // so the declarations below must keep status, factory, port, engine.
    ToolOn(Platform::IUsbPlatform& platform, BrokTest::CRecordingWindow& window)
        : factory(std::make_unique<Brok::USB::CFactory>(platform, &window, kFactoryId)),
          port(std::make_unique<Brok::Port::CPortUSB>(
              factory.get(), Brok::USB::StreamFilter({Platform::kKesto4ProductId}, Brok::USB::kKindMain),
              &window, false)),
          engine(std::make_unique<CUpdateEngine>(&status, port.get())) {}
    // Each part goes before the one it points to: the engine before the port, the port before the
    // factory. The status sink is a plain member and outlives all three, so the engine can still
    // report to it while it shuts down.
    ~ToolOn() {
        engine.reset();
        port.reset();
        factory.reset();
    }

    CStatusRecorder status;
    std::unique_ptr<Brok::USB::CFactory> factory;
    std::unique_ptr<Brok::Port::CPortUSB> port;
    std::unique_ptr<CUpdateEngine> engine;
};

// Runs one whole update of the default container and returns how long it took from the press of
// Update to the verified success.
std::chrono::milliseconds UpdateWholly(ToolOn& tool, BrokTest::CTestLoop& loop,
                                       const std::vector<std::uint8_t>& image) {
    EXPECT_TRUE(tool.engine->ValidateImage(image.data(), static_cast<std::uint32_t>(image.size())));
    // Update is offered asynchronously, so the loop has to run before StartUpdate. The clock
    // starts after this wait, which keeps finding and identifying the instrument out of the
    // measured time.
    EXPECT_TRUE(loop.RunUntil([&] { return tool.status.updateOffered; })) << tool.status.last;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(tool.engine->StartUpdate(image.data(), static_cast<std::uint32_t>(image.size())));
    // The wait also ends when the engine is no longer busy, so a failed update is reported at once
    // and doesn't use up the 300 seconds. The check after it tells success from failure.
    EXPECT_TRUE(
        loop.RunUntil([&] { return tool.status.last == kSuccess || !tool.engine->IsBusy(); }, kWholeUpdate));
    EXPECT_EQ(tool.status.last, kSuccess);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

class LibusbTransportTest : public ::testing::Test {
protected:
    // Where the emulation is unavailable the macro returns from here and the test body is skipped.
    // TearDown still runs then, with the pointers empty, which its resets allow.
    void SetUp() override {
        VK_REQUIRE_EMULATION();
        m_emulator = std::make_unique<CUsbfsEmulator>();
        // The device is added but not yet plugged in, so a test can first set its state, such as a
        // locked node, or leave the bus empty.
        m_device = &m_emulator->AddDevice(m_function.Identity(2), m_function);
    }
    // The order matters: the tool holds references to the platform, so it goes first. Draining the
    // loop then handles what the tool left queued, and the emulator goes last because the
    // platform's libusb works on its devices.
    void TearDown() override {
        m_tool.reset();
        m_loop.Drain();
        m_platform.reset();
        m_emulator.reset();
    }

    // Called by the test and not by SetUp, so that the test decides what is on the bus when the
    // tool first looks. The platform must exist before the tool, which keeps a reference to it.
    void StartTool() {
        m_platform = std::make_unique<Platform::Linux::CLibusbUsbPlatform>();
        m_tool = std::make_unique<ToolOn>(*m_platform, m_window);
    }
    std::size_t Count(wxEventType type) const { return m_window.Count(type); }
    static std::string Name(wxEventType type) {
        const std::pair<wxEventType, const char*> names[] = {
            {Brok::USB::EVT_DEVICE_ADDED, "device added"},
            {Brok::USB::EVT_DEVICE_REMOVED, "device removed"},
            {Brok::USB::EVT_DEVICE_BUSY, "device busy"},
            {Brok::USB::EVT_DEVICE_ERROR, "device error"},
            {Brok::Port::EVT_PORT_CONNECTED, "port connected"},
            {Brok::Port::EVT_PORT_DISCONNECTED, "port disconnected"},
            {Brok::Port::EVT_PORT_ERROR, "port error"},
            {Brok::Port::EVT_PORT_ACCESS_DENIED, "access denied"}};
        // The wx event types are numbers given out at run time and can't be case labels, hence the
        // search. A type not in the table is shown as its number.
        for (const auto& name : names)
            if (name.first == type)
                return name.second;
        return std::to_string(type);
    }
    // Lists the recorded events and the last status for a failure message. It reads m_tool, so
    // StartTool must have run.
    std::string Trace() const {
        std::string out;
        for (const BrokTest::RecordedEvent& event : m_window.Events())
            out += Name(event.type) + " slot " + std::to_string(event.slot) + " " + event.text + "\n";
        return out + "status: " + m_tool->status.last;
    }
    // The emulator's thread works on the instrument too, so the test may touch it only inside
    // WithDevice, which holds the lock while fn runs. Take no reference to the instrument out of
    // fn.
    template <class Fn> void OnInstrument(Fn fn) {
        m_device->WithDevice([&](IDeviceSide&) { fn(m_function.Instrument()); });
    }

    CInstrumentFunction m_function;
    std::unique_ptr<CUsbfsEmulator> m_emulator;
    CEmulatedDevice* m_device = nullptr;
    BrokTest::CRecordingWindow m_window;
    BrokTest::CTestLoop m_loop;
    std::unique_ptr<Platform::Linux::CLibusbUsbPlatform> m_platform;
    std::unique_ptr<ToolOn> m_tool;
};

TEST_F(LibusbTransportTest, WithoutAnInstrumentTheToolWaitsWithoutErrors) {
    StartTool();
    // Nothing is expected to happen, so there is no condition to wait for; the loop runs for a
    // fixed time in which a wrong event could show up.
    m_loop.RunFor(std::chrono::milliseconds(600));
    EXPECT_EQ(Count(Brok::USB::EVT_DEVICE_ADDED), 0u);
    EXPECT_EQ(Count(Brok::USB::EVT_DEVICE_ERROR), 0u);
    EXPECT_EQ(Count(Brok::Port::EVT_PORT_ERROR), 0u);
    EXPECT_FALSE(m_tool->port->IsConnected());
}

TEST_F(LibusbTransportTest, IdentifiesTheInstrumentWithItsVersionsAndLargestMessage) {
    m_device->Plug();
    StartTool();
    // The connection is the port's state and the offer is the engine's. Both are awaited, because
    // the checks below read the versions from both.
    ASSERT_TRUE(m_loop.RunUntil([&] { return m_tool->port->IsConnected() && m_tool->status.updateOffered; }))
        << m_tool->status.last;
    const Brok::USB::DeviceInfo& info = m_tool->port->GetDeviceInfo();
    EXPECT_EQ(info.vendorId, Platform::kMakerVendorId);
    EXPECT_EQ(info.productId, Platform::kKesto4ProductId);
    EXPECT_EQ(info.kind, Brok::USB::kKindMain);
    EXPECT_EQ(info.product, L"Velmar Kesto 4");
    // The fixture's instrument is made with default settings, so the expected version and build
    // come from the same defaults and follow them when they change.
    const KestoSim::StoredImage os = KestoSim::Settings().images[KestoSim::ToNumber(KestoSim::ImageType::OS)];
    EXPECT_EQ(info.version, os.version);
    EXPECT_EQ(info.build, os.build);
    EXPECT_EQ(info.hardwareVersion, 3);
    EXPECT_EQ(info.imageType, 0);
    EXPECT_EQ(info.maxMessageSize, 49152u);
    EXPECT_EQ(m_tool->port->GetMaxMessageSize(), 49152u);
    EXPECT_EQ(m_tool->engine->GetInstrumentVersion(0), os.version);
    EXPECT_EQ(m_tool->engine->GetInstrumentBuild(0), os.build);
}

TEST_F(LibusbTransportTest, AWholeUpdateOfTheDefaultContainerEndsInSuccess) {
    m_device->Plug();
    StartTool();
    const std::vector<std::uint8_t> image = DefaultContainer();
    ASSERT_FALSE(image.empty()) << VK_OS_CONTAINER_FILE;
    // Other tests may already have raised the counter, so the check is on the difference.
    const int before = g_updatesDone;
    const std::chrono::milliseconds took = UpdateWholly(*m_tool, m_loop, image);
    EXPECT_EQ(g_updatesDone, before + 1);
    EXPECT_EQ(m_tool->status.percent, 100);
    OnInstrument([](KestoSim::CInstrument& instrument) {
        EXPECT_EQ(instrument.RunningImage(), KestoSim::ImageType::OS);
        // Version 144 and build 2808 are those of the container file; a new default container
        // needs new numbers here and in the virtual bus test.
        EXPECT_EQ(instrument.Image(KestoSim::ImageType::OS).version, 144);
        EXPECT_EQ(instrument.Image(KestoSim::ImageType::OS).build, 2808);
        EXPECT_EQ(instrument.stats().reboots, 2u);
    });
    // A bulk transfer ends with a packet shorter than the maximum. With 512-byte packets, a frame
    // of 1024 bytes fills two packets exactly, and without an empty third one the receiver
    // couldn't tell that it is complete.
    EXPECT_GT(m_device->Traffic().zeroLengthPackets, 0u)
        << "frames that fill their last packet end with a ZLP";
    EXPECT_EQ(m_device->Address(), 4) << "two reboots, two new addresses";
    // The time is printed for comparison with the virtual backend and not checked, since it
    // depends on the machine.
    std::printf("[ figure ] whole update of the default container (%zu bytes) over libusb and the emulated "
                "device: %lld ms\n",
                image.size(), static_cast<long long>(took.count()));
}

// Uses the fixture for its window and loop, but leaves the emulated device unplugged and m_tool
// empty. The tool here runs on the virtual bus, with the same container and the same steps.
TEST_F(LibusbTransportTest, TheSameUpdateOnTheVirtualBusForComparison) {
    Platform::Virtual::CVirtualUsbPlatform virtualBus;
    auto instrument = std::make_shared<Platform::Virtual::CKestoSimUsbDevice>();
    virtualBus.Plug(L"\\\\?\\usb#vid_2a4d&pid_002e#virtual", instrument);
    const std::vector<std::uint8_t> image = DefaultContainer();
    ASSERT_FALSE(image.empty());
    std::chrono::milliseconds took{0};
    {
        // The inner scope ends the tool before the loop is drained and before the virtual bus,
        // which the tool refers to, is destroyed.
        ToolOn tool(virtualBus, m_window);
        took = UpdateWholly(tool, m_loop, image);
    }
    m_loop.Drain();
    // The virtual bus has its own lock for the instrument, in the place of WithDevice.
    virtualBus.Locked(
        [&] { EXPECT_EQ(instrument->Instrument().Image(KestoSim::ImageType::OS).version, 144); });
    std::printf(
        "[ figure ] whole update of the default container (%zu bytes) on the virtual backend: %lld ms\n",
        image.size(), static_cast<long long>(took.count()));
}

TEST_F(LibusbTransportTest, UnplugMidTransferFailsTheUpdateAndTheDeviceDisappears) {
    m_device->Plug();
    StartTool();
    const std::vector<std::uint8_t> image = DefaultContainer();
    ASSERT_TRUE(m_tool->engine->ValidateImage(image.data(), static_cast<std::uint32_t>(image.size())));
    ASSERT_TRUE(m_loop.RunUntil([&] { return m_tool->status.updateOffered; })) << m_tool->status.last;
    ASSERT_TRUE(m_tool->engine->StartUpdate(image.data(), static_cast<std::uint32_t>(image.size())));
    // At 20 percent the transfer is well under way but far from its end, so the cable is pulled
    // between data messages and not during a reboot.
    ASSERT_TRUE(m_loop.RunUntil(
        [&] {
            return m_tool->engine->GetState() == CUpdateEngine::State::Transferring &&
                   m_tool->status.percent >= 20;
        },
        kWholeUpdate));

    // A reboot earlier in the update can already have recorded a disconnect, so the wait below
    // asks for one more than now.
    const std::size_t disconnectsBefore = Count(Brok::Port::EVT_PORT_DISCONNECTED);
    m_device->Unplug();
    ASSERT_TRUE(
        m_loop.RunUntil([&] { return Count(Brok::Port::EVT_PORT_DISCONNECTED) > disconnectsBefore; }));
    EXPECT_FALSE(m_tool->port->IsConnected()) << Trace();
    EXPECT_NE(m_tool->status.last, kSuccess);
    Platform::InterfaceSetHandle set{};
    // Asks the platform directly, apart from what the port believes. The query itself succeeds
    // with the device gone; the set is just empty, so index 0 already gives kErrorNoMoreItems. The
    // set belongs to the caller and has to be destroyed.
    ASSERT_EQ(m_platform->DeviceInterfaces().GetPresentInterfaces(Platform::kWinUsbInterfaceClass, &set),
              Platform::kErrorSuccess);
    EXPECT_EQ(m_platform->DeviceInterfaces().EnumInterface(set, 0), Platform::kErrorNoMoreItems);
    m_platform->DeviceInterfaces().DestroyInterfaceSet(set);

    // Plugged in again, the instrument is found and opened as a new device.
    const std::size_t connectedBefore = Count(Brok::Port::EVT_PORT_CONNECTED);
    m_device->Plug();
    // The connect events of the update are still in the record, hence the count. IsConnected is
    // asked as well, because an event alone doesn't show that the port is open now.
    ASSERT_TRUE(m_loop.RunUntil([&] {
        return Count(Brok::Port::EVT_PORT_CONNECTED) > connectedBefore && m_tool->port->IsConnected();
    })) << Trace();
}

TEST_F(LibusbTransportTest, InstrumentHeldByAnotherProgramIsReportedBusy) {
    m_device->Plug();
    // A second platform object stands in for the other program. It opens the device before the
    // tool starts, so the tool's first attempt already finds it taken.
    Platform::Linux::CLibusbUsbPlatform otherProgram;
    Platform::FileHandle held{};
    ASSERT_EQ(otherProgram.DeviceFiles().OpenDeviceFile(kInstrumentPath, Platform::kAccessRead, false, &held),
              Platform::kErrorSuccess);
    StartTool();
    ASSERT_TRUE(m_loop.RunUntil([&] { return Count(Brok::Port::EVT_PORT_ACCESS_DENIED) > 0; }));
    EXPECT_EQ(m_window.Last(Brok::Port::EVT_PORT_ACCESS_DENIED).slot, 0);
    EXPECT_FALSE(m_tool->port->IsConnected());
    Platform::Linux::DevicePermissionFailure failure;
    // A busy device must not be recorded as a permission failure: the two have different remedies
    // for the user. The next test checks the opposite case.
    EXPECT_FALSE(m_platform->LastPermissionFailure(&failure));
    otherProgram.DeviceFiles().CloseDeviceFile(held);
}

TEST_F(LibusbTransportTest, MissingAccessRightsAreNotTakenForABusyDevice) {
    // Locked before it is plugged in, so the tool never sees the device file with access rights.
    m_device->SetNodeLocked(true);
    m_device->Plug();
    // Root would open the file in spite of its mode. This acts on the calling thread and must come
    // before StartTool.
    CWithoutFileOverride asUser;
    StartTool();
    Platform::Linux::DevicePermissionFailure failure;
    ASSERT_TRUE(m_loop.RunUntil([&] { return m_platform->LastPermissionFailure(&failure); }));
    // Goes on after the first failure to give rescans time to try again; without it the check for
    // exactly one error event below would prove little.
    m_loop.RunFor(std::chrono::milliseconds(600));
    EXPECT_EQ(failure.path, kInstrumentPath);
    EXPECT_EQ(failure.deviceFile, m_device->NodePath());
    EXPECT_EQ(Count(Brok::Port::EVT_PORT_ACCESS_DENIED), 0u);
    EXPECT_FALSE(m_tool->port->IsConnected());
    // The manager may have no information for a device that never opened, so null is accepted; if
    // there is any, it must not say busy.
    const Brok::USB::DeviceInfo* info = m_tool->factory->GetManager()->GetDeviceInfo(0);
    EXPECT_TRUE(info == nullptr || !info->busy);
    ASSERT_EQ(Count(Brok::USB::EVT_DEVICE_ERROR), 1u) << "said once, not on every rescan";
    EXPECT_EQ(m_window.Last(Brok::USB::EVT_DEVICE_ERROR).slot, 0);
    EXPECT_EQ(m_window.Last(Brok::USB::EVT_DEVICE_ERROR).text,
              "Unable to open device: " + wxString(Platform::Linux::DevicePermissionMessage()).ToStdString());
    // The device that couldn't be opened still holds slot 0 under its path.
    EXPECT_EQ(m_tool->factory->GetManager()->GetDevicePath(0), kInstrumentPath);
}

} // namespace
} // namespace UsbEmulation
