// Suspend and resume: open devices are reported gone before the computer sleeps and found again during
// the resume window, in which failed identifications are retried once a second.
#include "support/TransportFixture.h"

#include "brok/USB/SystemSleep.h"
#include "platform/SystemError.h"

namespace {

using namespace BrokTest;
using Brok::Port::EVT_PORT_CONNECTED;
using Brok::Port::EVT_PORT_DISCONNECTED;
using Brok::USB::EVT_DEVICE_ADDED;
using Brok::USB::EVT_DEVICE_REMOVED;
using Platform::Virtual::FaultRule;
using Platform::Virtual::VirtualCall;

// Each test starts with an instrument that is open and connected, so the count of
// EVT_PORT_CONNECTED begins at 1. The tests that take the device away then have the manager scan
// again and check whether the waiting port gets it back. Timers are checked for their settings and
// expired by hand, so the 10 second resume window is not sat out.
class Power : public CTransportTest {
protected:
    void SetUp() override {
        MakeFactory();
        PlugKesto(DevicePath(L"1"));
        MakePort();
        ASSERT_TRUE(WaitForEvents(EVT_PORT_CONNECTED, 1));
    }
    // Lets the rescan timer expire now, as its period would.
    void ExpireRescan() {
        // Notify scans within the call, so the count can be compared at once; Drain then delivers
        // the events that the scan queued.
        const unsigned before = Scans();
        Manager().GetRescanTimer().Notify();
        EXPECT_EQ(Scans(), before + 1);
        loop.Drain();
    }
};

TEST_F(Power, SuspendReportsTheOpenDeviceGoneBeforeTheComputerSleeps) {
    platform.Suspend();
    ASSERT_TRUE(WaitForEvents(EVT_DEVICE_REMOVED, 1));
    ASSERT_TRUE(WaitForEvents(EVT_PORT_DISCONNECTED, 1));
    EXPECT_EQ(window.Last(EVT_DEVICE_REMOVED).slot, 0);
    EXPECT_FALSE(Manager().HasDevice(0));
    EXPECT_EQ(Manager().GetDeviceCount(), 0);
    EXPECT_FALSE(platform.IsOpen(DevicePath(L"1")));
    EXPECT_FALSE(Manager().GetRescanTimer().IsRunning());
}

TEST_F(Power, AfterResumeTheDeviceIsRetriedEverySecondUntilItAnswers) {
    platform.Suspend();
    ASSERT_TRUE(WaitForEvents(EVT_PORT_DISCONNECTED, 1));
    // Just after waking up the instrument does not answer its first two version requests.
    platform.Faults().Add(FaultRule{VirtualCall::WinUsbControlTransfer, Platform::kErrorGenFailure, 4, 0, 2});
    platform.Resume();
    ASSERT_TRUE(loop.RunUntil([&] { return Manager().GetScanMode() == Brok::USB::kScanResumeWindow; }));
    EXPECT_TRUE(Manager().GetResumeTimer().IsRunning());
    EXPECT_TRUE(Manager().GetResumeTimer().IsOneShot());
    EXPECT_EQ(Manager().GetResumeTimer().GetInterval(), 10000);
    EXPECT_TRUE(Manager().GetRescanTimer().IsRunning());
    EXPECT_FALSE(Manager().GetRescanTimer().IsOneShot());
    EXPECT_EQ(Manager().GetRescanTimer().GetInterval(), 1000);

    // The rule fails two version requests. The first two scans use up one each and keep no device,
    // so the third finds it as if new, identifies it and announces it to the port.
    ExpireRescan();
    EXPECT_EQ(Manager().GetDeviceCount(), 0) << "identified in part: forgotten, to be tried again";
    ExpireRescan();
    EXPECT_EQ(Manager().GetDeviceCount(), 0);
    EXPECT_EQ(window.Count(EVT_DEVICE_ADDED), 0u);
    ExpireRescan();
    EXPECT_EQ(Manager().GetDeviceCount(), 1);
    ASSERT_TRUE(WaitForEvents(EVT_PORT_CONNECTED, 2)) << "the waiting port took the instrument again";

    Manager().GetResumeTimer().Notify();
    EXPECT_EQ(Manager().GetScanMode(), Brok::USB::kScanNormal);
    EXPECT_TRUE(Manager().GetRescanTimer().IsOneShot()) << "one last scan 250 ms later";
    EXPECT_EQ(Manager().GetRescanTimer().GetInterval(), 250);
}

TEST_F(Power, OutsideTheResumeWindowAnInstrumentIdentifiedInPartStaysUnannounced) {
    platform.Unplug(DevicePath(L"1"));
    ASSERT_TRUE(WaitForEvents(EVT_PORT_DISCONNECTED, 1));
    platform.Faults().Add(FaultRule{VirtualCall::WinUsbControlTransfer, Platform::kErrorGenFailure, 4, 0, 1});
    PlugKesto(DevicePath(L"1"));
    // The slot is filled even though the identification failed. A further scan is then prompted
    // and waited for, to show that it leaves the known device alone.
    ASSERT_TRUE(loop.RunUntil([&] { return Manager().HasDevice(0); }));
    platform.BroadcastDeviceChange();
    const unsigned scans = Scans();
    ASSERT_TRUE(loop.RunUntil([&] { return Scans() > scans; }));
    loop.Drain();
    EXPECT_EQ(window.Count(EVT_PORT_CONNECTED), 1u);
    EXPECT_EQ(Manager().GetDeviceCount(), 1) << "known, and not offered again until it leaves";
}

TEST_F(Power, TheSystemIsKeptAwakeOnRequest) {
    // The two requests differ in their lowest bit alone: false, which keeps the system awake,
    // sends it set, and true sends the value without it.
    EXPECT_TRUE(Brok::USB::AllowSystemSleep(platform.ExecutionState(), false));
    EXPECT_TRUE(Brok::USB::AllowSystemSleep(platform.ExecutionState(), true));
    EXPECT_EQ(platform.ExecutionStateRequests(), (std::vector<std::uint32_t>{0x80000001u, 0x80000000u}));
}

} // namespace
