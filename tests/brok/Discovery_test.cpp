// Discovery: debounced scans, identification through both kinds of driver, the slot table's limits,
// and the factory's announcements.
#include "support/TransportFixture.h"

#include "platform/MakerDriver.h"
#include "platform/MakerIds.h"
#include "platform/SystemError.h"
#include "platform/UsbInterfaceClasses.h"

#include <chrono>

namespace {

using namespace BrokTest;
using Brok::USB::EVT_DEVICE_ADDED;
using Brok::USB::EVT_DEVICE_ERROR;
using Brok::USB::EVT_DEVICE_REMOVED;
using Platform::Virtual::FaultRule;
using Platform::Virtual::VirtualCall;
using Platform::Virtual::VirtualDeviceConfig;
using Platform::Virtual::VirtualDriver;

class Discovery : public CTransportTest {};

// Real time is checked only from below; whether the burst was quick enough to be one burst is measured,
// not assumed, so that a loaded machine cannot fail the test.
TEST_F(Discovery, ABurstOfDeviceChangesGivesOneScan250MsAfterTheLast) {
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds kRescanDelay{250};
    // Taken before MakeFactory so that the span covers the timer's whole wait. MakeFactory must
    // return only after the first scan, since the count of 1 is checked right behind it.
    const auto created = Clock::now();
    MakeFactory();
    EXPECT_GE(Clock::now() - created, kRescanDelay) << "the first scan runs 250 ms after the factory is made";
    EXPECT_EQ(Scans(), 1u);
    const wxTimer& rescan = Manager().GetRescanTimer();
    EXPECT_EQ(rescan.GetInterval(), 250);
    EXPECT_TRUE(rescan.IsOneShot());

    // The longest time the rescan timer may have run between two restarts: from one broadcast until the
    // next one has surely been handled.
    Clock::time_point last;
    Clock::duration longestQuiet{};
    for (int i = 0; i < 4; ++i) {
        const auto now = Clock::now();
        platform.BroadcastDeviceChange();
        loop.RunFor(std::chrono::milliseconds(20));
        // The first pass has no earlier broadcast to measure from. Later passes measure from just
        // before the previous broadcast to the end of this pass's 20 ms loop run, so a quiet
        // machine gives about 40 ms, far below 250.
        if (i > 0) {
            longestQuiet = std::max(longestQuiet, Clock::now() - last);
        }
        last = now;
    }
    // The stretch since the final broadcast counts as well: had it lasted 250 ms, the scan could
    // already have run and a count of 1 could not be demanded.
    const bool oneBurst = std::max(longestQuiet, Clock::now() - last) < kRescanDelay;
    if (oneBurst) {
        EXPECT_EQ(Scans(), 1u) << "no scan while the burst goes on";
        ASSERT_TRUE(loop.RunUntil([&] { return Scans() == 2; }));
        // The time was taken just before the last broadcast, so load can only lengthen this span;
        // a lower bound is therefore the one check that holds on a slow machine.
        EXPECT_GE(Clock::now() - last, kRescanDelay);
    }
    // Whatever the machine's load did to the burst, the last scan leaves nothing due.
    ASSERT_TRUE(loop.RunUntil([&] { return !rescan.IsRunning(); }));
    EXPECT_EQ(rescan.GetInterval(), 250);
    if (oneBurst) {
        EXPECT_EQ(Scans(), 2u);
    }
}

TEST_F(Discovery, AWinUsbInstrumentIsIdentifiedAndAnnouncedOnce) {
    KestoSim::Settings settings;
    settings.identity.hardwareVersion = 5;
    settings.identity.maxMessageSize = 32768;
    // The first two numbers must come back below as version 144 and build 245.
    settings.images[KestoSim::ToNumber(KestoSim::ImageType::OS)] = KestoSim::StoredImage{144, 245, 0};
    MakeFactory();
    PlugKesto(DevicePath(L"1"), settings);
    ASSERT_TRUE(WaitForEvents(EVT_DEVICE_ADDED, 1));
    // Runs on for longer than the 250 ms scan delay, so that a second announcement from a further
    // scan would arrive and be counted.
    loop.RunFor(std::chrono::milliseconds(300));
    EXPECT_EQ(window.Count(EVT_DEVICE_ADDED), 1u);
    const int slot = window.Last(EVT_DEVICE_ADDED).slot;
    EXPECT_EQ(slot, 0);
    const Brok::USB::DeviceInfo* info = Manager().GetDeviceInfo(slot);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->productId, 46);
    EXPECT_EQ(info->vendorId, Platform::kMakerVendorId);
    EXPECT_EQ(info->kind, 0);
    EXPECT_EQ(info->interfaceNumber, 0);
    EXPECT_EQ(info->version, 144);
    EXPECT_EQ(info->build, 245);
    EXPECT_EQ(info->hardwareVersion, 5);
    EXPECT_EQ(info->imageType, 0);
    EXPECT_EQ(info->buildKind, 0);
    EXPECT_EQ(info->maxMessageSize, 32768u);
    EXPECT_EQ(info->product, L"Velmar Kesto 4");
    EXPECT_EQ(info->kindText, L"Velmar Kesto 4");
    EXPECT_EQ(info->manufacturer, std::wstring(Platform::kMakerCompanyName));
    EXPECT_TRUE(info->hasEventChannel);
    EXPECT_FALSE(info->legacyDriver);
    EXPECT_EQ(info->slot, 0);
    // The slot being closed and the platform having no open file are separate checks: the second
    // also catches a handle that identification opened and the manager no longer knows of.
    EXPECT_FALSE(Manager().IsOpen(slot)) << "identification leaves the device closed";
    EXPECT_EQ(platform.OpenFileCount(), 0u);
}

TEST_F(Discovery, WithoutAReadableDeviceDescriptorTheInstrumentIsIdentifiedInPartAndNotAnnounced) {
    // The rule is limited to the device descriptor and fails on every read, so it meets both the
    // scan and the direct query at the end of the test.
    platform.Faults().Add(FaultRule{VirtualCall::WinUsbGetDescriptor, Platform::kErrorGenFailure,
                                    Platform::kUsbDescriptorDevice, 0, FaultRule::kEvery});
    MakeFactory();
    PlugKesto(DevicePath(L"1"));
    // No announcement will come, so the occupied slot is the sign that the scan has found the
    // device.
    ASSERT_TRUE(loop.RunUntil([&] { return Manager().HasDevice(0); }));
    loop.RunFor(std::chrono::milliseconds(300));
    EXPECT_EQ(window.Count(EVT_DEVICE_ADDED), 0u);
    const Brok::USB::DeviceInfo* info = Manager().GetDeviceInfo(0);
    ASSERT_NE(info, nullptr);
    // What the descriptor would have told is replaced by general values: id 3 instead of 46 and
    // the driver's name as the product. Numbers that were never learned stay at 0xFFFF.
    EXPECT_EQ(info->productId, 3);
    EXPECT_FALSE(info->hasEventChannel);
    EXPECT_EQ(info->product, L"WinUSB Driver");
    EXPECT_EQ(info->kindText, L"Control");
    EXPECT_EQ(info->kind, 0);
    EXPECT_EQ(info->version, 0xFFFF);
    EXPECT_EQ(info->maxMessageSize, 0u);

    // The scan shows only its effects, so the same path is queried directly to see the result code
    // too. A fresh object keeps the scan's values out of it.
    Brok::USB::DeviceInfo again;
    EXPECT_EQ(Manager().QueryDeviceCapabilities(DevicePath(L"1"), Platform::kWinUsbInterfaceClass, again),
              Brok::USB::kIdentifiedInPart);
}

TEST_F(Discovery, AVendorRequestThatFailsLeavesTheInstrumentIdentifiedInPart) {
    struct Case {
        std::uint8_t request;
        // Points to the field that the request would have filled, so that one loop can check a
        // different field for each case.
        std::uint16_t Brok::USB::DeviceInfo::*stillUnknown;
    };
    const Case cases[] = {{4, &Brok::USB::DeviceInfo::version},
                          {5, &Brok::USB::DeviceInfo::build},
                          {1, &Brok::USB::DeviceInfo::hardwareVersion},
                          {0, &Brok::USB::DeviceInfo::value0}};
    MakeFactory();
    PlugScripted(DevicePath(L"1"));
    ASSERT_TRUE(loop.RunUntil([&] { return Manager().HasDevice(0); }));
    for (const Case& c : cases) {
        // The rule matches this one request and fires once, so the query below uses it up and the
        // next case starts undisturbed. In the first case request 4 fails and version stays at
        // 0xFFFF, while the other requests are answered.
        platform.Faults().Add(
            FaultRule{VirtualCall::WinUsbControlTransfer, Platform::kErrorGenFailure, c.request, 0, 1});
        Brok::USB::DeviceInfo info;
        EXPECT_EQ(Manager().QueryDeviceCapabilities(DevicePath(L"1"), Platform::kWinUsbInterfaceClass, info),
                  Brok::USB::kIdentifiedInPart)
            << "request " << int(c.request);
        EXPECT_EQ(info.*c.stillUnknown, 0xFFFF) << "request " << int(c.request);
        // One failed request must not discard what the device descriptor already gave.
        EXPECT_EQ(info.productId, 46);
    }
}

TEST_F(Discovery, DevicesThatCannotBeOpenedForIdentificationKeepTheInfoTheyWereMadeWith) {
    MakeFactory();
    PlugScripted(DevicePath(L"1"));
    // The scan's own identification must be over before a rule is added, or it could use up the
    // single failure meant for the query below.
    ASSERT_TRUE(WaitForEvents(EVT_DEVICE_ADDED, 1));
    struct Case {
        std::uint32_t error;
        int result;
    };
    // A denied open is told apart from other failures: it gives the locked result, while a general
    // failure gives not identified.
    const Case cases[] = {{Platform::kErrorAccessDenied, Brok::USB::kIdentifyLocked},
                          {Platform::kErrorGenFailure, Brok::USB::kNotIdentified}};
    for (const Case& c : cases) {
        platform.Faults().Add(FaultRule{VirtualCall::OpenDeviceFile, c.error, std::nullopt, 0, 1});
        Brok::USB::DeviceInfo info;
        // An arbitrary mark: a query that fails at the open must leave the slot as the caller set
        // it.
        info.slot = 4;
        EXPECT_EQ(Manager().QueryDeviceCapabilities(DevicePath(L"1"), Platform::kWinUsbInterfaceClass, info),
                  c.result);
        // These are the values of a newly made DeviceInfo, so a failed open has written nothing
        // into it.
        EXPECT_EQ(info.productId, 0xFFFF);
        EXPECT_EQ(info.kind, -1);
        EXPECT_TRUE(info.product.empty());
        EXPECT_EQ(info.slot, 4);
    }
    Brok::USB::DeviceInfo unknownClass;
    // This GUID belongs to no known interface class, so the query is refused for its class. The
    // refusal also raises an error event, with 255 in place of a slot because no slot is
    // concerned.
    EXPECT_EQ(Manager().QueryDeviceCapabilities(DevicePath(L"1"), Platform::Guid{1, 2, 3, {}}, unknownClass),
              Brok::USB::kNotIdentified);
    ASSERT_TRUE(WaitForEvents(EVT_DEVICE_ERROR, 1));
    EXPECT_EQ(window.Last(EVT_DEVICE_ERROR).slot, 255);
    EXPECT_EQ(window.Last(EVT_DEVICE_ERROR).text, "Undefined product type");
}

TEST_F(Discovery, AnInstrumentThisUserMayNotOpenIsReportedOncePerAppearanceWithTheFix) {
    const std::string expected =
        "Unable to open device: " +
        wxString(Platform::FormatSystemMessage(Platform::kErrorDevicePermission)).ToStdString();
    // Fails every open, so the second appearance further down meets the same error as the first.
    platform.Faults().Add(FaultRule{VirtualCall::OpenDeviceFile, Platform::kErrorDevicePermission,
                                    std::nullopt, 0, FaultRule::kEvery});
    MakeFactory();
    PlugKesto(DevicePath(L"1"));
    ASSERT_TRUE(WaitForEvents(EVT_DEVICE_ERROR, 1));
    EXPECT_EQ(window.Last(EVT_DEVICE_ERROR).slot, 0);
    EXPECT_EQ(window.Last(EVT_DEVICE_ERROR).text, expected);
    // The message has to name both remedies, the driver package and the udev rule, whichever
    // system the test runs on.
    EXPECT_NE(expected.find("driver package"), std::string::npos);
    EXPECT_NE(expected.find("udev rule"), std::string::npos);
    // The path holds slot 0 although it could not be opened; that is how a rescan can recognise it
    // as already reported.
    EXPECT_EQ(Manager().GetDevicePath(0), DevicePath(L"1"));
    EXPECT_EQ(window.Count(EVT_DEVICE_ADDED), 0u);

    const unsigned scansBefore = Scans();
    platform.BroadcastDeviceChange();
    ASSERT_TRUE(loop.RunUntil([&] { return Scans() > scansBefore; }));
    // Gives a wrongly repeated error time to arrive before the count is checked.
    loop.RunFor(std::chrono::milliseconds(100));
    EXPECT_EQ(window.Count(EVT_DEVICE_ERROR), 1u) << "a rescan does not repeat it";

    platform.Unplug(DevicePath(L"1"));
    // The removal must be seen by a scan before the instrument returns. If both changes fell
    // within one 250 ms delay, a single scan would find the path still present and there would be
    // no new appearance to report.
    ASSERT_TRUE(loop.RunUntil([&] { return Manager().GetDevicePath(0).empty(); }));
    PlugKesto(DevicePath(L"1"));
    ASSERT_TRUE(WaitForEvents(EVT_DEVICE_ERROR, 2)) << "plugged in again, it is said again";
    EXPECT_EQ(window.Last(EVT_DEVICE_ERROR).text, expected);
}

TEST_F(Discovery, AnOrvaneusbDeviceIsCompleteAtOnceWithTheClassTablesTexts) {
    MakeFactory();
    VirtualDeviceConfig config;
    config.driver = VirtualDriver::MakerLegacy;
    PlugKesto(DevicePath(L"legacy"), KestoSim::Settings(), config);
    ASSERT_TRUE(WaitForEvents(EVT_DEVICE_ADDED, 1));
    const Brok::USB::DeviceInfo* info = Manager().GetDeviceInfo(window.Last(EVT_DEVICE_ADDED).slot);
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->legacyDriver);
    EXPECT_EQ(info->maxMessageSize, 0u);
    // Texts and id come from the interface class, not from the instrument: the same model gives id
    // 46 and its own name through the other drivers.
    EXPECT_EQ(info->product, L"Orvane Generic USB Driver");
    EXPECT_EQ(info->kindText, L"Control");
    EXPECT_EQ(info->productId, 3);
    EXPECT_EQ(info->kind, -1);
    EXPECT_EQ(info->version, 0xFFFF);
    EXPECT_FALSE(info->hasEventChannel);
    // Counts the control transfers sent through DeviceIoControl, which would show any attempt to
    // question the instrument itself.
    EXPECT_EQ(platform.Faults().Count(VirtualCall::DeviceIoControl, Platform::kIoctlControlTransfer), 0u)
        << "nothing is asked of the older driver beyond its name";
}

TEST_F(Discovery, TheNewerMakersDriverIdentifiesEverythingThroughItsRequests) {
    MakeFactory();
    VirtualDeviceConfig config;
    config.driver = VirtualDriver::Maker;
    KestoSim::Settings settings;
    settings.identity.interfaceText = "Kesto 4 Main";
    PlugKesto(DevicePath(L"maker"), settings, config);
    // The configuration is reused, so the driver stays Maker and only the interface class changes
    // for the second device.
    config.interfaceClass = Platform::kMakerTraceInterfaceClass;
    ScriptedIdentity trace;
    trace.interfaceKind = 1;
    PlugScripted(DevicePath(L"trace"), trace, config);
    // Both must be announced before the slots are read; the main interface is expected in slot 0
    // and the trace interface, plugged in second, in slot 1.
    ASSERT_TRUE(WaitForEvents(EVT_DEVICE_ADDED, 2));
    const Brok::USB::DeviceInfo* main = Manager().GetDeviceInfo(0);
    const Brok::USB::DeviceInfo* traceInfo = Manager().GetDeviceInfo(1);
    ASSERT_NE(main, nullptr);
    ASSERT_NE(traceInfo, nullptr);
    EXPECT_FALSE(main->legacyDriver);
    EXPECT_EQ(main->productId, 46);
    EXPECT_EQ(main->kind, 0);
    EXPECT_EQ(main->interfaceNumber, 0);
    EXPECT_EQ(main->maxMessageSize, 49152u);
    EXPECT_EQ(main->product, L"Velmar Kesto 4");
    EXPECT_EQ(main->kindText, L"Velmar Kesto 4");
    EXPECT_EQ(main->interfaceText, L"Kesto 4 Main");
    EXPECT_EQ(main->serial, Manager().GetDeviceInfo(0)->serial);
    EXPECT_FALSE(main->serial.empty());
    EXPECT_NE(main->serial, L"(unknown)");
    EXPECT_TRUE(main->hasEventChannel);
    EXPECT_EQ(traceInfo->kind, 1);
    EXPECT_EQ(traceInfo->version, 143);
}

// The largest frame sizes the send buffers of every update: a device that claims 4 GiB is refused
// whole (not announced, no info a stream could take) with an error for its slot, on either driver.
TEST_F(Discovery, ALargestFrameOutsideTheTransportsBoundsMakesTheDeviceUnusable) {
    struct Case {
        std::uint32_t reported;
        bool usable;
    };
    const Case cases[] = {{17, false}, {18, true}, {49152, true}, {49153, false}, {0xFFFFFFFFu, false}};
    const VirtualDriver drivers[] = {VirtualDriver::WinUsb, VirtualDriver::Maker};
    MakeFactory();
    int slot = 0;
    for (const VirtualDriver driver : drivers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "driver " << static_cast<int>(driver) << ", size " << c.reported);
            VirtualDeviceConfig config;
            config.driver = driver;
            ScriptedIdentity identity;
            identity.maxMessageSize = c.reported;
            const std::size_t added = window.Count(EVT_DEVICE_ADDED);
            const std::size_t errors = window.Count(EVT_DEVICE_ERROR);
            PlugScripted(DevicePath(std::to_wstring(slot)), identity, config);
            ASSERT_TRUE(loop.RunUntil([&] {
                return window.Count(EVT_DEVICE_ADDED) > added || window.Count(EVT_DEVICE_ERROR) > errors;
            }));
            ASSERT_TRUE(Manager().HasDevice(slot)) << "the device keeps its slot, so it is not asked again";
            const Brok::USB::DeviceInfo* info = Manager().GetDeviceInfo(slot);
            if (c.usable) {
                ASSERT_NE(info, nullptr);
                EXPECT_EQ(info->maxMessageSize, c.reported);
                EXPECT_EQ(window.Last(EVT_DEVICE_ADDED).slot, slot);
            } else {
                EXPECT_EQ(info, nullptr);
                EXPECT_EQ(window.Count(EVT_DEVICE_ADDED), added);
                EXPECT_EQ(window.Last(EVT_DEVICE_ERROR).slot, slot);
                EXPECT_EQ(window.Last(EVT_DEVICE_ERROR).text, "Device not supported");
            }
            ++slot;
        }
    }
    platform.BroadcastDeviceChange();
    const unsigned scans = Scans();
    ASSERT_TRUE(loop.RunUntil([&] { return Scans() > scans; }));
    loop.RunFor(std::chrono::milliseconds(50));
    EXPECT_EQ(window.Count(EVT_DEVICE_ERROR), 6u) << "a rescan neither repeats the refusal nor retries it";
    EXPECT_EQ(window.Count(EVT_DEVICE_ADDED), 4u);
}

// A driver that claims more bytes than an answer has: nothing beyond what was written is read, on either
// driver, and the values it claims are not taken.
TEST_F(Discovery, AnswersClaimingMoreBytesThanAskedForAreNotBelieved) {
    MakeFactory();
    ScriptedIdentity identity;
    identity.overstatedBy = 4096;
    int slot = 0;
    for (const VirtualDriver driver : {VirtualDriver::WinUsb, VirtualDriver::Maker}) {
        SCOPED_TRACE(static_cast<int>(driver));
        VirtualDeviceConfig config;
        config.driver = driver;
        const std::wstring path = DevicePath(std::to_wstring(slot));
        PlugScripted(path, identity, config);
        ASSERT_TRUE(loop.RunUntil([&] { return Manager().HasDevice(slot); }));
        Brok::USB::DeviceInfo info;
        const Platform::Guid& interfaceClass = driver == VirtualDriver::WinUsb
                                                   ? Platform::kWinUsbInterfaceClass
                                                   : Platform::kMakerControlInterfaceClass;
        EXPECT_EQ(Manager().QueryDeviceCapabilities(path, interfaceClass, info),
                  Brok::USB::kIdentifiedInPart);
        EXPECT_EQ(info.maxMessageSize, 0u);
        EXPECT_NE(info.product, L"Velmar Kesto 4") << "a string read from beyond its answer";
        EXPECT_EQ(info.interfaceText.find(L"Kesto 4 Control"), std::wstring::npos);
        ++slot;
    }
    EXPECT_EQ(window.Count(EVT_DEVICE_ADDED), 0u);
}

TEST_F(Discovery, TwentyOneInstrumentsFillTwentySlotsAndTheLastStaysKnownButUnannounced) {
    MakeFactory();
    std::vector<std::shared_ptr<Platform::Virtual::CKestoSimUsbDevice>> instruments;
    for (int i = 0; i < 21; ++i) {
        instruments.push_back(PlugKesto(DevicePath(std::to_wstring(i))));
    }
    ASSERT_TRUE(WaitForEvents(EVT_DEVICE_ADDED, 20));
    // The count covers known paths, not occupied slots, hence 21 with only 20 slots filled.
    EXPECT_EQ(Manager().GetDeviceCount(), 21);
    EXPECT_TRUE(Manager().GetDriverList().Contains(DevicePath(L"20")));
    for (int slot = 0; slot < 20; ++slot) {
        EXPECT_TRUE(Manager().HasDevice(slot));
    }
    platform.BroadcastDeviceChange();
    // Reading the count after the broadcast is still in time, because the scan waits for the timer
    // and the loop does not run between these two lines.
    const unsigned scans = Scans();
    ASSERT_TRUE(loop.RunUntil([&] { return Scans() > scans; }));
    loop.RunFor(std::chrono::milliseconds(100));
    EXPECT_EQ(window.Count(EVT_DEVICE_ADDED), 20u) << "the 21st is never announced while the others stay";

    platform.Unplug(DevicePath(L"20"));
    // No event tells of this removal, so the driver list is polled instead.
    ASSERT_TRUE(loop.RunUntil([&] { return !Manager().GetDriverList().Contains(DevicePath(L"20")); }));
    EXPECT_EQ(window.Count(EVT_DEVICE_REMOVED), 0u) << "a path without a slot leaves without a report";
}

TEST_F(Discovery, PathsDifferingOnlyInLetterCaseAreDifferentDevices) {
    MakeFactory();
    PlugScripted(DevicePath(L"abc"));
    PlugScripted(DevicePath(L"ABC"));
    ASSERT_TRUE(WaitForEvents(EVT_DEVICE_ADDED, 2));
    EXPECT_EQ(Manager().GetDeviceCount(), 2);
    // Removes the second path only. A lookup that ignored case could free slot 0 instead, or would
    // have merged the two paths before this point.
    platform.Unplug(DevicePath(L"ABC"));
    ASSERT_TRUE(WaitForEvents(EVT_DEVICE_REMOVED, 1));
    EXPECT_EQ(window.Last(EVT_DEVICE_REMOVED).slot, 1);
    EXPECT_TRUE(Manager().HasDevice(0));
    EXPECT_TRUE(Manager().GetDriverList().Contains(DevicePath(L"abc")));
}

TEST_F(Discovery, FailuresToListAClassOrAMemberAreReportedAndTheRestStillScanned) {
    // Added before the factory exists, so its single failure hits the first class listed in the
    // first scan. The maker's class is listed afterwards and still yields its device.
    platform.Faults().Add(
        FaultRule{VirtualCall::GetPresentInterfaces, Platform::kErrorNotEnoughMemory, std::nullopt, 0, 1});
    VirtualDeviceConfig maker;
    maker.driver = VirtualDriver::Maker;
    PlugScripted(DevicePath(L"maker"), ScriptedIdentity(), maker);
    PlugScripted(DevicePath(L"generic"));
    MakeFactory();
    ASSERT_TRUE(WaitForEvents(EVT_DEVICE_ADDED, 1));
    ASSERT_GE(window.Events().size(), 2u);
    // The error stands before the announcement because the failed listing is reported as the scan
    // goes, not after it.
    EXPECT_EQ(window.Events()[0].type, EVT_DEVICE_ERROR);
    EXPECT_EQ(window.Events()[0].slot, 255);
    EXPECT_EQ(window.Events()[0].text, "BuildDeviceList failed: Not enough memory.");
    EXPECT_EQ(Manager().GetDeviceCount(), 1) << "the WinUSB class was skipped in this scan";

    // This time the class can be listed but the first path in it cannot be read, so the generic
    // device is missed once more.
    platform.Faults().Add(
        FaultRule{VirtualCall::GetInterfacePath, Platform::kErrorGenFailure, std::nullopt, 0, 1});
    platform.BroadcastDeviceChange();
    ASSERT_TRUE(WaitForEvents(EVT_DEVICE_ERROR, 2));
    EXPECT_EQ(window.Last(EVT_DEVICE_ERROR).text, "BuildDeviceList failed: The device is not working.");
    // Both rules are spent, so this scan reads every path; the generic device is announced at last
    // and the count goes from 1 to 2.
    platform.BroadcastDeviceChange();
    ASSERT_TRUE(WaitForEvents(EVT_DEVICE_ADDED, 2));
    EXPECT_EQ(Manager().GetDeviceCount(), 2);
}

} // namespace
