// Installing a package from an INF file, removing the maker's packages with their devices,
// re-enumerating devices, and the elevation that all but two of them need.
#include "DriverToolsTest.h"

#include "drivertools/DeviceTools.h"
#include "drivertools/DriverInstall.h"
#include "drivertools/DriverStore.h"
#include "drivertools/VersionCheck.h"

#include <cstdio>

namespace {

using namespace DriverTools;
using DriverToolsTest::CDriverToolsTest;
using DriverToolsTest::kOurDeviceId;
using Platform::SetupCall;

// A failure with no special meaning to the code under test; the log lines that print it show 31.
constexpr Platform::SetupError kGenFailure = Platform::kSetupErrorGenFailure;
// The file name counts as well as the content: a copy in the store keeps it as its original name,
// which InstallsAPackageAndRestartsItsDevices checks.
const std::wstring kPackagePath = L"/pkg/orvanewinusb.inf";
const std::wstring kNoIdsPath = L"/pkg/no_usb_ids.inf";

// Tests that work on one machine state use setup_ from the base class. Those that go through a
// table make a CVirtualSetup and a CSetupScope for each row, so that log, call counts and store
// start empty every time.
class DriverInstallTest : public CDriverToolsTest {
protected:
    // Called by the tests that install from a path; the others put copies straight into the store
    // and need no files.
    void AddPackageFiles() {
        setup_.AddFile(kPackagePath, DriverToolsTest::Fixture("winusb_2024.inf"));
        setup_.AddFile(kNoIdsPath, DriverToolsTest::Fixture("no_usb_ids.inf"));
    }
};

TEST_F(DriverInstallTest, DummyOnlyAnswersFive) {
    EXPECT_EQ(Dummy(), kStatusDummy);
    EXPECT_TRUE(Logged().empty());
}

TEST_F(DriverInstallTest, NotElevatedGetsSixFromAllButRescanAndDummy) {
    struct Case {
        const char* name;
        // A plain function pointer, so the functions without parameters go into the table as they
        // are. InstallDriver needs a path and is wrapped in a lambda without captures, which
        // converts to the same pointer type.
        Status (*call)();
        Status status;
    };
    const std::vector<Case> cases = {
        {"InstallDriver", [] { return InstallDriver(kPackagePath); }, kStatusFailure},
        {"RemoveOrvaneWinUSB", RemoveOrvaneWinUSB, kStatusFailure},
        {"RemoveOrvaneUSB64", RemoveOrvaneUSB64, kStatusFailure},
        {"RemoveOrvaneCD", RemoveOrvaneCD, kStatusFailure},
        {"RescanPlugAndPlayDevices", RescanPlugAndPlayDevices, kStatusSuccess},
        {"Dummy", Dummy, kStatusDummy},
    };
    const std::string notElevated =
        "Process is not elevated to administrator, which is required for this function. Aborting\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Platform::CVirtualSetup setup;
        CSetupScope scope(setup);
        setup.SetElevated(false);
        // The package file and an installed copy are there so that a function that went past the
        // elevation check would find something to read or remove.
        setup.AddFile(kPackagePath, DriverToolsTest::Fixture("winusb_2024.inf"));
        setup.AddInf(L"oem1.inf", DriverToolsTest::Fixture("winusb_2024.inf"), DriverToolsTest::kWinUsbInf);
        EXPECT_EQ(c.call(), c.status);
        // The expected status also says whether the refusal line must be there: the four that
        // return kStatusFailure must log it and nothing else.
        const bool refused = c.status == kStatusFailure;
        // Both sides are compared as truth values, so for the other two functions the line must be
        // missing. The text is part of the test because the re-scan logs one line of its own, and
        // a count of one would not tell them apart.
        EXPECT_EQ(setup.DebugLines().size() == 1 && setup.DebugLines()[0] == notElevated, refused);
        if (refused) {
            // Zero calls show that elevation is checked before the store, the INF file or the
            // device list is touched.
            EXPECT_EQ(setup.Calls(SetupCall::GetInfFileList), 0u);
            EXPECT_EQ(setup.Calls(SetupCall::OpenInfFile), 0u);
            EXPECT_EQ(setup.Calls(SetupCall::GetClassDevs), 0u);
            EXPECT_TRUE(setup.HasInf(L"oem1.inf"));
        }
        // The process token opened for the check has to be closed whether the call was refused or
        // not.
        EXPECT_EQ(setup.OpenTokens(), 0u);
    }
    // The version checks need no elevation either.
    Platform::CVirtualSetup setup;
    CSetupScope scope(setup);
    setup.SetElevated(false);
    // This store holds no package, which counts as an older driver. A refusal would have given
    // kStatusFailure, so the status shows that the check did run.
    EXPECT_EQ(OrvaneWinUSBVersionCheck(L"09/03/2024"), kStatusDriverOlder);
}

// The check has two steps, opening the token and reading it, and each is made to fail in turn. A
// failed check counts as a failure of the caller too, not as "not elevated".
TEST_F(DriverInstallTest, ElevationFailuresAreFailures) {
    struct Case {
        SetupCall call;
        const char* line;
    };
    for (const Case& c : {Case{SetupCall::OpenProcessToken, "Failed to get Process Token. Error 5\n"},
                          Case{SetupCall::GetTokenElevation, "Failed to get Token Information. Error 5\n"}}) {
        SCOPED_TRACE(c.line);
        Platform::CVirtualSetup setup;
        CSetupScope scope(setup);
        setup.Fail(c.call, Platform::kSetupErrorAccessDenied);
        // Starts as true so that the expectation below proves that a failed check sets it to
        // false.
        bool elevated = true;
        EXPECT_EQ(IsElevated(elevated), kStatusFailure);
        EXPECT_FALSE(elevated);
        EXPECT_EQ(setup.DebugLines(), std::vector<std::string>{c.line});
        // Matters most in the second case, where the token was already open when reading it
        // failed.
        EXPECT_EQ(setup.OpenTokens(), 0u);
        // An injected failure is used up by the call that meets it, so it is set again for the
        // second function.
        setup.Fail(c.call, Platform::kSetupErrorAccessDenied);
        EXPECT_EQ(RemoveOrvaneWinUSB(), kStatusFailure);
    }
}

TEST_F(DriverInstallTest, InstallsAPackageAndRestartsItsDevices) {
    AddPackageFiles();
    const std::size_t ours = AddUsbDevice(L"USB\\VID_2A4D&PID_002E\\SN1", kOurDeviceId);
    const std::size_t other = AddUsbDevice(L"USB\\VID_1111&PID_2222\\X", L"USB\\VID_1111&PID_2222");
    // The removal fails, so the device is still there to be restarted; the install goes on anyway.
    setup_.Device(ours).removeError = Platform::kSetupErrorAccessDenied;
    ASSERT_EQ(InstallDriver(kPackagePath), kStatusSuccess);
    // The lines stand in the order of the work: remove the devices, copy the INF, then restart
    // what is still present. The failed removal leaves its line in the log but does not change the
    // status, which is still success.
    EXPECT_EQ(Logged(), (std::vector<std::string>{
                            "Removing devices ('USB\\VID_2A4D&PID_002E')\n",
                            "USB\\VID_2A4D&PID_002E\\SN1: Failed\n",
                            "AddInfPath /pkg/orvanewinusb.inf\n",
                            "Added oem0.inf\n",
                            "Checking for device with ID USB\\VID_2A4D&PID_002E\n",
                            "Device property change triggered\n",
                        }));
    EXPECT_EQ(setup_.InfNames(), std::vector<std::wstring>{L"oem0.inf"});
    EXPECT_EQ(setup_.OriginalNameOf(L"oem0.inf"), DriverToolsTest::kWinUsbInf);
    EXPECT_EQ(setup_.Device(ours).propertyChanges, 1u);
    // A restart is a property change request, and these are the parameters that reached the device
    // with it.
    EXPECT_EQ(setup_.Device(ours).lastParams.stateChange, Platform::kPropertyChangeStateChange);
    EXPECT_EQ(setup_.Device(ours).lastParams.scope, Platform::kPropertyChangeConfigSpecific);
    // The sum is zero only if both counts are, so the device of another vendor was neither removed
    // nor restarted.
    EXPECT_EQ(setup_.Device(other).propertyChanges + setup_.Device(other).removals, 0u);
    // Every device list and INF handle must be closed again, also after the removal that failed.
    EXPECT_EQ(setup_.OpenDeviceLists(), 0u);
    EXPECT_EQ(setup_.OpenInfHandles(), 0u);

    // The installed package now answers the version check.
    EXPECT_EQ(OrvaneWinUSBVersionCheck(L"09/03/2024"), kStatusDriverCurrent);
    // The same package again is the same copy.
    ASSERT_EQ(InstallDriver(kPackagePath), kStatusSuccess);
    EXPECT_EQ(setup_.InfNames(), std::vector<std::wstring>{L"oem0.inf"});
}

// Differs from the test before in that the removal succeeds. The device is then no longer among
// those present, so the search after the copy finds nothing to restart.
TEST_F(DriverInstallTest, RemovedDevicesAreNotRestarted) {
    AddPackageFiles();
    const std::size_t ours = AddUsbDevice(L"USB\\VID_2A4D&PID_002E\\SN1", kOurDeviceId);
    ASSERT_EQ(InstallDriver(kPackagePath), kStatusSuccess);
    EXPECT_EQ(setup_.Device(ours).removals, 1u);
    // The removal was the last request the device saw; a restart after it would have replaced
    // these parameters.
    EXPECT_EQ(setup_.Device(ours).lastParams.scope, Platform::kRemoveDeviceGlobal);
    EXPECT_EQ(setup_.Device(ours).propertyChanges, 0u);
    EXPECT_TRUE(WasLogged("USB\\VID_2A4D&PID_002E\\SN1: Success\n"));
}

// The removal asks for a reboot and leaves the device in place, so the restart still finds it. The
// restart then reports that it needs a restart of the machine, and that is carried into the status
// of the whole install.
TEST_F(DriverInstallTest, RebootsNeededByRestartedDevicesGiveFour) {
    AddPackageFiles();
    const std::size_t ours =
        AddUsbDevice(L"USB\\VID_2A4D&PID_002E\\SN1", kOurDeviceId, Platform::kDeviceInstallNeedReboot);
    setup_.Device(ours).propertyChangeFlags = Platform::kDeviceInstallNeedRestart;
    EXPECT_EQ(InstallDriver(kPackagePath), kStatusRebootNeeded);
    EXPECT_TRUE(WasLogged("Device needs to be rebooted\n"));

    // The reboot flag from above is still set, so this also shows that an error from the restart
    // outweighs it.
    setup_.Device(ours).propertyChangeError = kGenFailure;
    EXPECT_EQ(InstallDriver(kPackagePath), kStatusFailure);
    EXPECT_TRUE(WasLogged("Error: Failed to invoke property change\n"));
}

// A matching device is plugged in, yet the device list is not asked for even once: without IDs
// there is nothing to remove before the copy and nothing to restart after it.
TEST_F(DriverInstallTest, AnInfWithoutUsbIdsIsAddedWithoutLookingAtDevices) {
    AddPackageFiles();
    AddUsbDevice(L"USB\\VID_2A4D&PID_002E\\SN1", kOurDeviceId);
    ASSERT_EQ(InstallDriver(kNoIdsPath), kStatusSuccess);
    EXPECT_EQ(Logged(), (std::vector<std::string>{"AddInfPath /pkg/no_usb_ids.inf\n", "Added oem0.inf\n"}));
    EXPECT_EQ(setup_.Calls(SetupCall::GetClassDevs), 0u);
    // The original name is the last part of the path that was installed.
    EXPECT_EQ(setup_.OriginalNameOf(L"oem0.inf"), L"no_usb_ids.inf");
}

// Reading the IDs is the first step of an install. When it fails, neither the devices nor the
// store may have been touched, which the two call counts below prove.
TEST_F(DriverInstallTest, AnInfThatCannotBeOpenedTouchesNothing) {
    AddPackageFiles();
    AddUsbDevice(L"USB\\VID_2A4D&PID_002E\\SN1", kOurDeviceId);
    EXPECT_EQ(InstallDriver(L"/pkg/missing.inf"), kStatusFailure);
    // Error 2 is the system's "file not found". The second text has no line end, and the
    // comparison is exact.
    EXPECT_EQ(Logged(), (std::vector<std::string>{"Invalid handle value. Error 2\n",
                                                  "Unable to get device IDs from INF file"}));
    EXPECT_EQ(setup_.Calls(SetupCall::GetClassDevs), 0u);
    EXPECT_EQ(setup_.Calls(SetupCall::CopyOemInf), 0u);
    EXPECT_TRUE(setup_.InfNames().empty());
}

TEST_F(DriverInstallTest, FailuresToAddTheInf) {
    struct Case {
        const char* name;
        std::wstring path;
        // False for the row that fails by its path alone; its call field is then not used.
        bool inject;
        SetupCall call;
        std::vector<std::string> lines;
    };
    // 5 + 300 + 15 = 320 characters, more than the usual Windows path limit of 260.
    const std::wstring longPath = L"/pkg/" + std::wstring(300, L'd') + L"/no_usb_ids.inf";
    // The rows use the INF without USB IDs, so the expected logs hold the lines of the copy step
    // and none about devices.
    const std::vector<Case> cases = {
        {"the copy fails",
         kNoIdsPath,
         true,
         SetupCall::CopyOemInf,
         {"AddInfPath /pkg/no_usb_ids.inf\n", "Failed to add INF /pkg/no_usb_ids.inf\n",
          "Unable to add INF"}},
        {"the full path fails",
         kNoIdsPath,
         true,
         SetupCall::GetFullPathName,
         {"AddInfPath /pkg/no_usb_ids.inf\n", "Unable to create path from /pkg/no_usb_ids.inf",
          "Unable to add INF"}},
        {"the full path is too long",
         longPath,
         false,
         SetupCall::GetFullPathName,
         {"AddInfPath " + Platform::SetupNarrow(longPath) + "\n",
          "Unable to create path from " + Platform::SetupNarrow(longPath), "Unable to add INF"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Platform::CVirtualSetup setup;
        CSetupScope scope(setup);
        // The file exists in every row, also under the long path, so a missing file cannot be what
        // makes the install fail.
        setup.AddFile(c.path, DriverToolsTest::Fixture("no_usb_ids.inf"));
        if (c.inject) {
            setup.Fail(c.call, kGenFailure);
        }
        EXPECT_EQ(InstallDriver(c.path), kStatusFailure);
        EXPECT_EQ(setup.DebugLines(), c.lines);
        EXPECT_TRUE(setup.InfNames().empty());
    }
}

TEST_F(DriverInstallTest, ADeviceListThatFailsAfterTheCopyIsAFailure) {
    AddPackageFiles();
    // The last argument lets that many calls pass first. The list made for the removal before the
    // copy succeeds, and the one for the restart after it fails.
    setup_.Fail(SetupCall::GetClassDevs, kGenFailure, 1);
    EXPECT_EQ(InstallDriver(kPackagePath), kStatusFailure);
    EXPECT_TRUE(WasLogged("Unable to get the list of present devices. Error 31\n"));
    // The copy is not taken back: the status is a failure, but the package stays in the store.
    EXPECT_TRUE(setup_.HasInf(L"oem0.inf"));
}

// One row of the removal table. The number of pairs is the number of matching devices, and
// outcomes holds the log lines expected after the heading, one per device.
struct RemovalCase {
    const char* name;
    std::vector<std::pair<std::uint32_t, Platform::SetupError>> devices; // flags and error of each removal
    Status status;
    std::vector<std::string> outcomes;
};

// Failure outweighs a needed reboot, which outweighs success, whatever the order of the devices.
// In the last row the first device fails and the second succeeds, and the result is still a
// failure. The flags for a reboot and for a restart count the same.
TEST_F(DriverInstallTest, RemovalCarriesTheMostSevereOutcome) {
    const std::vector<RemovalCase> cases = {
        {"no device", {}, kStatusSuccess, {}},
        {"one removed", {{0, Platform::kSetupOk}}, kStatusSuccess, {"DEV0: Success\n"}},
        {"one needs a reboot",
         {{Platform::kDeviceInstallNeedReboot, Platform::kSetupOk}},
         kStatusRebootNeeded,
         {"DEV0: Reboot required\n"}},
        {"one needs a restart",
         {{Platform::kDeviceInstallNeedRestart, Platform::kSetupOk}},
         kStatusRebootNeeded,
         {"DEV0: Reboot required\n"}},
        {"one fails", {{0, kGenFailure}}, kStatusFailure, {"DEV0: Failed\n"}},
        {"a reboot and a failure",
         {{Platform::kDeviceInstallNeedReboot, Platform::kSetupOk}, {0, kGenFailure}},
         kStatusFailure,
         {"DEV0: Reboot required\n", "DEV1: Failed\n"}},
        {"a failure before a success",
         {{0, kGenFailure}, {0, Platform::kSetupOk}},
         kStatusFailure,
         {"DEV0: Failed\n", "DEV1: Success\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Platform::CVirtualSetup setup;
        CSetupScope scope(setup);
        for (std::size_t i = 0; i < c.devices.size(); ++i) {
            Platform::VirtualDevice device;
            device.instanceId = L"DEV" + std::to_wstring(i);
            // The ID with the revision comes first and does not equal the one searched for, so the
            // match has to come from the second entry of the list.
            device.hardwareIds = {std::wstring(kOurDeviceId) + L"&REV_0100", kOurDeviceId};
            device.removeFlags = c.devices[i].first;
            device.removeError = c.devices[i].second;
            setup.AddDevice(device);
        }
        Platform::VirtualDevice stranger;
        stranger.instanceId = L"STRANGER";
        // Differs from the instrument in the last digit of the product ID, and must be left alone
        // in every row.
        stranger.hardwareIds = {L"USB\\VID_2A4D&PID_002F"};
        const std::size_t strangerIndex = setup.AddDevice(stranger);

        EXPECT_EQ(RemoveMatchingDevices(kOurDeviceId), c.status);
        // The heading is logged even when no device matches, as the first row shows.
        std::vector<std::string> expected{"Removing devices ('USB\\VID_2A4D&PID_002E')\n"};
        expected.insert(expected.end(), c.outcomes.begin(), c.outcomes.end());
        EXPECT_EQ(setup.DebugLines(), expected);
        EXPECT_EQ(setup.Device(strangerIndex).removals, 0u);
        EXPECT_EQ(setup.OpenDeviceLists(), 0u);
    }
}

// The first failure comes before a list exists, the second after one was opened. Both must end as
// a failure with the device untouched, and the second must also close its list.
TEST_F(DriverInstallTest, DevicesThatCannotBeListedAreNotRemoved) {
    AddUsbDevice(L"DEV0", kOurDeviceId);
    setup_.Fail(SetupCall::GetClassDevs, kGenFailure);
    EXPECT_EQ(RemoveMatchingDevices(kOurDeviceId), kStatusFailure);
    setup_.Fail(SetupCall::GetDeviceInfoListDetail, kGenFailure);
    EXPECT_EQ(RemoveMatchingDevices(kOurDeviceId), kStatusFailure);
    EXPECT_TRUE(WasLogged("Unable to get the details of the device list. Error 31\n"));
    EXPECT_EQ(setup_.OpenDeviceLists(), 0u);
    EXPECT_EQ(setup_.Device(0).removals, 0u);
}

TEST_F(DriverInstallTest, ADeviceWithoutInstanceIdIsPassedOver) {
    AddUsbDevice(L"DEV0", kOurDeviceId);
    AddUsbDevice(L"DEV1", kOurDeviceId);
    // Used up by the first device, so DEV0 is passed over and DEV1 is handled as usual.
    setup_.Fail(SetupCall::GetDeviceInstanceId, kGenFailure);
    // A device that was passed over does not count as a failure; the status comes from DEV1 alone.
    EXPECT_EQ(RemoveMatchingDevices(kOurDeviceId), kStatusSuccess);
    EXPECT_EQ(Logged(),
              (std::vector<std::string>{"Removing devices ('USB\\VID_2A4D&PID_002E')\n",
                                        "Unable to create device info list details", "DEV1: Success\n"}));
    EXPECT_EQ(setup_.Device(0).removals, 0u);
    EXPECT_EQ(setup_.Device(1).removals, 1u);
}

// The attack: an INF under the instrument's name whose IDs are patterns or other vendors' IDs, on a
// machine with a keyboard, a stick, a root hub and a device whose vendor ID only begins like the maker's.
// Install and removal act on the instrument alone, by its exact ID, and log every ID passed over.
class CraftedInfTest : public DriverInstallTest {
protected:
    // The other devices are added before the instrument, so a pattern taken too widely would meet
    // them first. Their indices are kept so that each can be checked after the run.
    void SetUp() override {
        DriverInstallTest::SetUp();
        others_ = {AddUsbDevice(L"KEYBOARD", L"USB\\VID_046D&PID_C31C"),
                   AddUsbDevice(L"STICK", L"USB\\VID_0781&PID_5567"),
                   AddUsbDevice(L"ROOTHUB", L"USB\\ROOT_HUB30"),
                   AddUsbDevice(L"LOOKALIKE", L"USB\\VID_2A4DD&PID_0001")};
        ours_ = AddUsbDevice(L"KESTO", kOurDeviceId);
    }
    // Looks at restarts as well as removals for the other devices, since an install can do either.
    // The instrument must have been removed exactly once.
    void ExpectOnlyTheInstrumentRemoved() {
        for (const std::size_t other : others_) {
            SCOPED_TRACE(other);
            EXPECT_EQ(setup_.Device(other).removals, 0u);
            EXPECT_EQ(setup_.Device(other).propertyChanges, 0u);
        }
        EXPECT_EQ(setup_.Device(ours_).removals, 1u);
    }
    // Builds the whole log line for an ID that was passed over, so the expected logs below need to
    // name only the IDs.
    static std::string Skipped(const std::string& id) {
        return "Skipping device ID " + id + ": not an exact ID of a USB\\VID_2A4D device\n";
    }

    std::vector<std::size_t> others_;
    std::size_t ours_ = 0;
};

TEST_F(CraftedInfTest, InstallingItRemovesAndRestartsOnlyTheInstrument) {
    const std::wstring crafted = L"/pkg/crafted/orvanewinusb.inf";
    setup_.AddFile(crafted, DriverToolsTest::Fixture("winusb_crafted.inf"));
    ASSERT_EQ(InstallDriver(crafted), kStatusSuccess);
    // Five IDs are passed over: two with a star, one with a question mark, one whose vendor ID has
    // a digit too many, and one that names the maker's vendor ID in the wrong place. All are
    // logged before the first removal. The exact ID is left, and as its device is gone after the
    // removal, no restart line follows the last check.
    EXPECT_EQ(Logged(), (std::vector<std::string>{
                            Skipped("USB\\VID_*"),
                            Skipped("USB\\VID_2A4D*"),
                            Skipped("USB\\VID_2A4D&PID_00?E"),
                            Skipped("USB\\VID_2A4DD&PID_0001"),
                            Skipped("USB\\VID_046D&PID_C31C&VID_2A4D"),
                            "Removing devices ('USB\\VID_2A4D&PID_002E')\n",
                            "KESTO: Success\n",
                            "AddInfPath /pkg/crafted/orvanewinusb.inf\n",
                            "Added oem0.inf\n",
                            "Checking for device with ID USB\\VID_2A4D&PID_002E\n",
                        }));
    ExpectOnlyTheInstrumentRemoved();
}

TEST_F(CraftedInfTest, RemovingItsCopyRemovesOnlyTheInstrument) {
    // Without a third argument the copy carries the original name orvanewinusb.inf, by which the
    // removal finds it.
    InstallCopy(L"oem1.inf", "winusb_crafted.inf");
    EXPECT_EQ(RemoveOrvaneWinUSB(), kStatusSuccess);
    // Only the lines that name the maker's vendor ID are read from a store copy.
    EXPECT_EQ(Logged(), (std::vector<std::string>{
                            "Found driver content orvanewinusb.inf in path oem1.inf\n",
                            Skipped("USB\\VID_2A4D*"),
                            Skipped("USB\\VID_2A4D&PID_00?E"),
                            Skipped("USB\\VID_2A4DD&PID_0001"),
                            Skipped("USB\\VID_046D&PID_C31C&VID_2A4D"),
                            "Removing devices ('USB\\VID_2A4D&PID_002E')\n",
                            "KESTO: Success\n",
                            "Removing 'oem1.inf' from PnP repository...\n",
                            "Successfully removed driver /virtual/work/oem1.inf\n",
                        }));
    ExpectOnlyTheInstrumentRemoved();
}

// A star stands for a run of characters, and the pattern has to cover the whole ID. So an ID
// without a star does not match the same ID with &REV_0100 behind it, while USB\VID_2A4D* does.
// For a*b*c and aXbYbZc the second star takes YbZ; without the final c there is no match. An empty
// pattern matches the empty ID and not "x".
TEST(HardwareIds, MatchIgnoringCaseWithStars) {
    struct Case {
        const wchar_t* pattern;
        const wchar_t* id;
        bool matches;
    };
    const std::vector<Case> cases = {
        {L"USB\\VID_2A4D&PID_002E", L"USB\\VID_2A4D&PID_002E", true},
        {L"usb\\vid_2a4d&pid_002e", L"USB\\VID_2A4D&PID_002E", true},
        {L"USB\\VID_2A4D&PID_002E", L"USB\\VID_2A4D&PID_002E&REV_0100", false},
        {L"USB\\VID_2A4D*", L"USB\\VID_2A4D&PID_002E&REV_0100", true},
        {L"*PID_002E*", L"USB\\VID_2A4D&PID_002E&REV_0100", true},
        {L"USB\\*&PID_002E", L"USB\\VID_2A4D&PID_002E", true},
        {L"USB\\*&PID_002F", L"USB\\VID_2A4D&PID_002E", false},
        {L"*", L"anything", true},
        {L"a*b*c", L"aXbYbZc", true},
        {L"a*b*c", L"aXbYbZ", false},
        {L"", L"", true},
        {L"", L"x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HardwareIdMatches(c.pattern, c.id), c.matches)
            << Platform::SetupNarrow(c.pattern) << " ~ " << Platform::SetupNarrow(c.id);
    }
}

TEST_F(DriverInstallTest, DevicesMatchByCompatibleIdsAndLongIdLists) {
    Platform::VirtualDevice crowded;
    crowded.instanceId = L"CROWDED";
    // A thousand IDs of 21 characters, each with its end mark, take 22000 characters. The ID
    // searched for comes after them, so it is found only if the whole list is read.
    for (int i = 0; i < 1000; ++i) {
        wchar_t id[32];
        std::swprintf(id, 32, L"USB\\VID_0000&PID_%04d", i);
        crowded.hardwareIds.push_back(id);
    }
    crowded.hardwareIds.push_back(kOurDeviceId);
    setup_.AddDevice(crowded);
    // Its hardware ID does not fit either search; the second search finds it by the compatible ID
    // that AddUsbDevice gives it. CROWDED is built by hand without compatible IDs.
    AddUsbDevice(L"COMPATIBLE", L"USB\\VID_1111&PID_2222");

    std::vector<std::wstring> seen;
    int status = 0;
    // The last parameter is the status, which this callback leaves as it is; the final check
    // therefore expects the 0 it started with.
    const auto record = [this, &seen](Platform::DeviceListHandle list, const Platform::DeviceInfoData& device,
                                      int&) {
        wchar_t instance[200];
        // A failed ASSERT leaves the lambda alone, not the test, and is allowed here because the
        // lambda returns nothing.
        ASSERT_EQ(setup_.GetDeviceInstanceId(list, device, instance, 200), Platform::kSetupOk);
        seen.emplace_back(instance);
    };
    ASSERT_EQ(ForEachMatchingDevice(kOurDeviceId, record, status), kStatusSuccess);
    EXPECT_EQ(seen, std::vector<std::wstring>{L"CROWDED"});
    seen.clear();
    // Written in small letters on purpose: the search through the devices ignores case just as
    // HardwareIdMatches does.
    ASSERT_EQ(ForEachMatchingDevice(L"usb\\class_FF", record, status), kStatusSuccess);
    EXPECT_EQ(seen, std::vector<std::wstring>{L"COMPATIBLE"});
    EXPECT_EQ(status, 0);
}

class RemovePackageTest : public DriverInstallTest {};

// The store holds an INF, but not one of the maker's. That is a success without a word in the log,
// and the matching device stays because no package led to it.
TEST_F(RemovePackageTest, NothingInstalledIsNothingToDo) {
    AddUsbDevice(L"DEV0", kOurDeviceId);
    setup_.AddInf(L"usb.inf", DriverToolsTest::Fixture("no_usb_ids.inf"));
    EXPECT_EQ(RemoveOrvaneWinUSB(), kStatusSuccess);
    EXPECT_TRUE(Logged().empty());
    EXPECT_EQ(setup_.Calls(SetupCall::GetClassDevs), 0u);
    EXPECT_EQ(setup_.Device(0).removals, 0u);
}

TEST_F(RemovePackageTest, TwoCopiesNamingOneDeviceRemoveItOnce) {
    InstallCopy(L"oem1.inf", "winusb_2023.inf");
    InstallCopy(L"oem2.inf", "winusb_2024.inf");
    // A package of the same maker under another original name, which this function must leave in
    // the store.
    InstallCopy(L"oem9.inf", "usb64.inf", L"orvane.inf");
    // Has the content of the maker's package but is not a copy made by an install, so it must stay
    // as well.
    setup_.AddInf(L"usb.inf", DriverToolsTest::Fixture("winusb_2024.inf"));
    // Being in use must not keep a copy in the store; oem2.inf is expected to go like oem1.inf.
    setup_.SetInfInUse(L"oem2.inf", true);
    const std::size_t ours = AddUsbDevice(L"DEV0", kOurDeviceId);

    EXPECT_EQ(RemoveOrvaneWinUSB(), kStatusSuccess);
    // The IDs of both copies are gathered before anything is removed. They name the same device,
    // so there is one removal, and the copies are uninstalled only after it.
    EXPECT_EQ(Logged(), (std::vector<std::string>{
                            "Found driver content orvanewinusb.inf in path oem1.inf\n",
                            "Found driver content orvanewinusb.inf in path oem2.inf\n",
                            "Removing devices ('USB\\VID_2A4D&PID_002E')\n",
                            "DEV0: Success\n",
                            "Removing 'oem1.inf' from PnP repository...\n",
                            "Successfully removed driver /virtual/work/oem1.inf\n",
                            "Removing 'oem2.inf' from PnP repository...\n",
                            "Successfully removed driver /virtual/work/oem2.inf\n",
                        }));
    EXPECT_EQ(setup_.Device(ours).removals, 1u);
    EXPECT_EQ(setup_.InfNames(), (std::vector<std::wstring>{L"oem9.inf", L"usb.inf"}));
    // The uninstall function is taken from a library loaded for the purpose, which must be
    // released again.
    EXPECT_EQ(setup_.LoadedLibraries(), 0u);
    EXPECT_EQ(setup_.OpenInfHandles(), 0u);
}

TEST_F(RemovePackageTest, EachFunctionRemovesItsOwnPackage) {
    struct Case {
        const char* name;
        Status (*remove)();
        std::wstring copy;
        std::wstring deviceId;
    };
    // The table is used twice: each row is a run, and in every run all rows supply a device, so
    // that devices[i] belongs to cases[i].
    const std::vector<Case> cases = {
        {"WinUSB", RemoveOrvaneWinUSB, L"oem1.inf", kOurDeviceId},
        {"USB64", RemoveOrvaneUSB64, L"oem2.inf", L"USB\\VID_2A4D&PID_0020"},
        {"CD", RemoveOrvaneCD, L"oem3.inf", L"USB\\VID_2A4D&PID_0021"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Platform::CVirtualSetup setup;
        CSetupScope scope(setup);
        setup.AddInf(L"oem1.inf", DriverToolsTest::Fixture("winusb_2024.inf"), L"orvanewinusb.inf");
        setup.AddInf(L"oem2.inf", DriverToolsTest::Fixture("usb64.inf"), L"orvane.inf");
        setup.AddInf(L"oem3.inf", DriverToolsTest::Fixture("cd.inf"), L"orvanecd.inf");
        std::vector<std::size_t> devices;
        for (const auto& other : cases) {
            Platform::VirtualDevice device;
            // The name of the copy serves as a label here; devices are matched by their hardware
            // IDs.
            device.instanceId = other.copy;
            device.hardwareIds = {other.deviceId};
            devices.push_back(setup.AddDevice(device));
        }
        EXPECT_EQ(c.remove(), kStatusSuccess);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            // True for the row whose function was called. Its copy and its device must be gone,
            // while the other two copies and devices must be untouched.
            const bool mine = cases[i].copy == c.copy;
            EXPECT_EQ(setup.HasInf(cases[i].copy), !mine) << Platform::SetupNarrow(cases[i].copy);
            EXPECT_EQ(setup.Device(devices[i]).removals, mine ? 1u : 0u) << cases[i].name;
        }
    }
}

// Two copies are installed and the first cannot be uninstalled. The single uninstall call shows
// that the second is not tried, so both remain.
TEST_F(RemovePackageTest, AFailedRemovalOfTheInfStopsTheWalk) {
    struct Case {
        Platform::SetupError error;
        const char* line;
    };
    // Access denied has a text of its own; another error is given by its number, here 2 for a file
    // that was not found.
    for (const Case& c : {Case{Platform::kSetupErrorAccessDenied,
                               "Error: Failed to remove /virtual/work/oem1.inf. Access denied\n"},
                          Case{Platform::kSetupErrorFileNotFound,
                               "Error: Failed to remove /virtual/work/oem1.inf. Failcode 2\n"}}) {
        SCOPED_TRACE(c.line);
        Platform::CVirtualSetup setup;
        CSetupScope scope(setup);
        setup.AddInf(L"oem1.inf", DriverToolsTest::Fixture("winusb_2023.inf"), L"orvanewinusb.inf");
        setup.AddInf(L"oem2.inf", DriverToolsTest::Fixture("winusb_2024.inf"), L"orvanewinusb.inf");
        setup.Fail(SetupCall::UninstallOemInf, c.error);
        EXPECT_EQ(RemoveOrvaneWinUSB(), kStatusFailure);
        EXPECT_EQ(setup.DebugLines().back(), c.line);
        EXPECT_EQ(setup.InfNames(), (std::vector<std::wstring>{L"oem1.inf", L"oem2.inf"}));
        EXPECT_EQ(setup.Calls(SetupCall::UninstallOemInf), 1u);
    }
}

TEST_F(RemovePackageTest, AMissingUninstallFunctionIsAFailure) {
    // In the first run the library is missing, in the second it loads but lacks the function. Both
    // give the same message, and in the second the library must still be released.
    for (const auto& [library, function] : {std::pair{false, true}, std::pair{true, false}}) {
        SCOPED_TRACE(library);
        Platform::CVirtualSetup setup;
        CSetupScope scope(setup);
        setup.AddInf(L"oem1.inf", DriverToolsTest::Fixture("winusb_2024.inf"), L"orvanewinusb.inf");
        setup.SetSetupLibrary(library, function);
        EXPECT_EQ(RemoveOrvaneWinUSB(), kStatusFailure);
        EXPECT_EQ(setup.DebugLines().back(), "Unable to load SetupUninstallOEMInfW from setupapi.dll\n");
        EXPECT_TRUE(setup.HasInf(L"oem1.inf"));
        EXPECT_EQ(setup.LoadedLibraries(), 0u);
    }
}

// The full path of a copy is worked out before it is uninstalled, so a failure there leaves the
// copy in the store.
TEST_F(RemovePackageTest, AnUnusablePathIsAFailure) {
    InstallCopy(L"oem1.inf", "winusb_2024.inf");
    setup_.Fail(SetupCall::GetFullPathName, kGenFailure);
    EXPECT_EQ(RemoveOrvaneWinUSB(), kStatusFailure);
    EXPECT_EQ(Logged().back(), "Unable to create path from oem1.inf");
    EXPECT_TRUE(setup_.HasInf(L"oem1.inf"));
}

// A device that goes away only at the next reboot does not hold up the package: the copy is
// uninstalled, and the status still tells of the reboot. The line about devices that could not be
// removed is logged in this case too.
TEST_F(RemovePackageTest, ARebootStillToComeRemovesThePackageToo) {
    InstallCopy(L"oem1.inf", "winusb_2024.inf");
    const std::size_t ours = AddUsbDevice(L"DEV0", kOurDeviceId, Platform::kDeviceInstallNeedReboot);
    EXPECT_EQ(RemoveOrvaneWinUSB(), kStatusRebootNeeded);
    EXPECT_EQ(setup_.Device(ours).removals, 1u);
    EXPECT_TRUE(WasLogged("DEV0: Reboot required\n"));
    EXPECT_TRUE(WasLogged("Unable to remove devices\n"));
    EXPECT_TRUE(setup_.InfNames().empty());

    InstallCopy(L"oem1.inf", "winusb_2024.inf");
    // The copy is put back and its uninstall refused; this failure must win over a reboot that is
    // merely pending.
    setup_.Fail(SetupCall::UninstallOemInf, Platform::kSetupErrorAccessDenied);
    EXPECT_EQ(RemoveOrvaneWinUSB(), kStatusFailure);
}

TEST_F(RemovePackageTest, AFailedDeviceRemovalKeepsThePackage) {
    InstallCopy(L"oem1.inf", "winusb_two_ids.inf");
    // The set of IDs is ordered: PID_002E fails first, PID_0030 succeeds last.
    AddUsbDevice(L"DEV0", kOurDeviceId, 0, kGenFailure);
    const std::size_t second = AddUsbDevice(L"DEV1", L"USB\\VID_2A4D&PID_0030");
    EXPECT_EQ(RemoveOrvaneWinUSB(), kStatusFailure);
    // The failure of the first ID does not stop the work on the second. It is remembered, though,
    // and keeps the package in the store.
    EXPECT_EQ(setup_.Device(second).removals, 1u);
    EXPECT_EQ(Logged().back(), "Unable to remove devices\n");
    EXPECT_TRUE(setup_.HasInf(L"oem1.inf"));
}

TEST_F(RemovePackageTest, ACopyWhoseIdsCannotBeReadStopsTheRemoval) {
    InstallCopy(L"oem1.inf", "winusb_2023.inf");
    InstallCopy(L"oem2.inf", "winusb_two_ids.inf");
    const std::size_t ours = AddUsbDevice(L"DEV0", kOurDeviceId);
    // Finding the copies opens each twice; the next open is the scan of oem1.inf for its IDs.
    setup_.Fail(SetupCall::OpenInfFile, Platform::kSetupErrorAccessDenied, 4);
    // Two copies opened twice make four opens that pass, so the fifth is the one that fails. The
    // IDs of all copies are read before any device is removed, so nothing has changed by then.
    EXPECT_EQ(RemoveOrvaneWinUSB(), kStatusFailure);
    EXPECT_EQ(Logged().back(), "Unable to retreive device IDs from INF files\n");
    EXPECT_EQ(setup_.Device(ours).removals, 0u);
    EXPECT_EQ(setup_.InfNames().size(), 2u);
}

// A search that fails is told apart from one that finds nothing: NothingInstalledIsNothingToDo
// ends in success, this in failure.
TEST_F(RemovePackageTest, AFailedSearchForCopiesIsReported) {
    setup_.Fail(SetupCall::GetInfFileList, kGenFailure);
    EXPECT_EQ(RemoveOrvaneWinUSB(), kStatusFailure);
    EXPECT_EQ(Logged(), (std::vector<std::string>{"Failed getting INF file list size\n",
                                                  "Unable to get device IDs from INF file\n"}));
}

TEST_F(DriverInstallTest, RescanReenumeratesTheRoot) {
    EXPECT_EQ(RescanPlugAndPlayDevices(), kStatusSuccess);
    EXPECT_EQ(setup_.Reenumerations(), 1u);
    EXPECT_EQ(Logged(), std::vector<std::string>{"Rescanning PnP devices...\n"});
    // Finding the root and re-enumerating it fail in turn, and both give the same status.
    for (SetupCall call : {SetupCall::LocateRootDevNode, SetupCall::ReenumerateDevNode}) {
        setup_.Fail(call, Platform::kSetupErrorNoSuchDevinst);
        EXPECT_EQ(RescanPlugAndPlayDevices(), kStatusDeviceListFailed);
    }
    // Still 1 from the successful run at the start, so neither failed attempt counted.
    EXPECT_EQ(setup_.Reenumerations(), 1u);
}

// The carried installer's run: the instrument is removed, the package copied, and only the re-scan at
// the end brings the instrument back, also when the install itself failed after the removal.
TEST_F(DriverInstallTest, InstallerRemovesCopiesThenRescans) {
    struct Case {
        const char* name;
        SetupCall failing;
        Platform::SetupError error;
        Status expected;
    };
    const Case cases[] = {
        {"success", SetupCall::OpenProcessToken, Platform::kSetupOk, kStatusSuccess},
        {"copy refused", SetupCall::CopyOemInf, kGenFailure, kStatusFailure},
        {"re-scan fails", SetupCall::ReenumerateDevNode, Platform::kSetupErrorNoSuchDevinst,
         kStatusRebootNeeded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Platform::CVirtualSetup setup;
        DriverTools::CSetupScope scope(setup);
        setup.AddFile(kPackagePath, DriverToolsTest::Fixture("winusb_2024.inf"));
        Platform::VirtualDevice instrument;
        instrument.instanceId = L"USB\\VID_2A4D&PID_002E\\SN1";
        instrument.hardwareIds = {kOurDeviceId};
        const std::size_t ours = setup.AddDevice(instrument);
        if (c.error != Platform::kSetupOk) {
            setup.Fail(c.failing, c.error);
        }
        EXPECT_EQ(InstallDriverAndRescan(kPackagePath), c.expected);
        // The removal goes through in every row, also where the copy is refused afterwards.
        EXPECT_EQ(setup.Device(ours).removals, 1u);
        // The re-scan makes the removed instrument present again, so it is missing only in the row
        // where the re-scan fails.
        EXPECT_EQ(setup.Device(ours).present, c.failing != SetupCall::ReenumerateDevNode);

        std::vector<SetupCall> steps;
        // Keeps just the three kinds of call whose order matters here; opening files and lists
        // comes in between. Calls made to fail are in the record too, so a refused copy still
        // shows up as the second step.
        for (SetupCall call : setup.CallOrder()) {
            if (call == SetupCall::CallClassInstaller || call == SetupCall::CopyOemInf ||
                call == SetupCall::ReenumerateDevNode) {
                steps.push_back(call);
            }
        }
        // An ASSERT, because the checks below read the first two entries and would reach past the
        // end of a shorter list.
        ASSERT_GE(steps.size(), 3u);
        EXPECT_EQ(steps.front(), SetupCall::CallClassInstaller);
        EXPECT_EQ(steps[1], SetupCall::CopyOemInf);
        // Taken from the full record, not the filtered one: no call of any kind may follow the
        // re-scan.
        EXPECT_EQ(setup.CallOrder().back(), SetupCall::ReenumerateDevNode);
    }
}

} // namespace
