// The linux setup backend against a driver store and a sysfs tree in a temporary folder.
#include "DriverToolsTest.h"

#include "drivertools/DeviceTools.h"
#include "drivertools/DriverInstall.h"
#include "drivertools/DriverStore.h"
#include "drivertools/InfReader.h"
#include "drivertools/VersionCheck.h"
#include "platform/SetupLinux.h"
#include "platform/SetupText.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace DriverTools;
using Platform::CLinuxSetup;

// Creates the parent folders first, so a test can name a deep path in an empty tree. Existing
// content is replaced, and an empty text leaves an empty file, which the tests use for attributes
// whose later content they read back.
void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// ReadWholeFile records a test failure for a file it cannot open and then yields an empty string.
// Comparing the result with "" therefore still tells an untouched file from one that is absent.
std::string ReadText(const fs::path& path) {
    return DriverToolsTest::ReadWholeFile(path.string());
}

// Stands apart from CDriverToolsTest because these tests run CLinuxSetup on real files instead of
// the virtual backend. A test fills the tree, builds a CLinuxSetup from paths_, and adds a
// CSetupScope when it goes through the DriverTools functions rather than calling the backend
// directly.
class LinuxSetupTest : public ::testing::Test {
protected:
    LinuxSetupTest() {
        std::string pattern = (fs::temp_directory_path() / "drivertools-XXXXXX").string();
        // mkdtemp creates the folder and overwrites the six X characters in place, which is why it
        // gets the string's own writable buffer and why pattern holds the final name afterwards.
        root_ = ::mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) : fs::path();
        // The four paths lie below root_, so the machine's own sysfs, rules and driver store stay
        // out of the tests. None of them is created here: the tests of an absent sysfs and of a
        // fresh machine rely on that.
        paths_.infDirectory = (root_ / "var/lib/velmar-drivers/inf").string();
        paths_.sysfsRoot = (root_ / "sys").string();
        paths_.udevadm = (root_ / "bin/udevadm").string();
        paths_.installerRule = (root_ / "etc/udev/rules.d/70-velmar-kesto4.rules").string();
    }
    ~LinuxSetupTest() override {
        // The error_code overload reports failure without throwing. An exception leaving a
        // destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    fs::path Device(const std::string& name) const { return root_ / "sys/bus/usb/devices" / name; }

    // A USB device as sysfs shows it, bound to the generic USB driver.
    void AddDevice(const std::string& name, const std::string& vendor, const std::string& product,
                   bool bound = true) {
        const fs::path folder = Device(name);
        // Attribute values end in a newline, as sysfs delivers them, so the backend has to strip
        // it before it builds IDs such as VID_2A4D from "2a4d\n".
        WriteText(folder / "idVendor", vendor + "\n");
        WriteText(folder / "idProduct", product + "\n");
        WriteText(folder / "bcdDevice", "0100\n");
        WriteText(folder / "bDeviceClass", "ff\n");
        WriteText(folder / "bDeviceSubClass", "00\n");
        WriteText(folder / "bDeviceProtocol", "00\n");
        // uevent and driver/unbind are ordinary files here. What the backend writes stays in them
        // and can be compared, while nothing happens to the device itself.
        WriteText(folder / "uevent", "");
        // An unbound device has no driver folder at all. Each bound device gets a folder of its
        // own, so a write to unbind shows which device it was meant for.
        if (bound) {
            WriteText(folder / "driver/unbind", "");
        }
    }

    // Puts a shell script in udevadm's place. It writes its arguments, one per line, to a file
    // named arguments in its own folder and ends with the given exit code. Each run overwrites
    // that file, so it shows the latest call only. The mode 0755 is needed for the script to be
    // started as a program.
    void WriteUdevadm(int exitCode) {
        WriteText(paths_.udevadm,
                  "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/arguments\"\nexit " +
                      std::to_string(exitCode) + "\n");
        ::chmod(paths_.udevadm.c_str(), 0755);
    }

    // Reads one multi-string property and splits it into its strings. A property that cannot be
    // read gives an empty list, which is how devices without IDs appear in the expected values.
    std::vector<std::wstring> Ids(CLinuxSetup& setup, Platform::DeviceListHandle list,
                                  const Platform::DeviceInfoData& device, Platform::DeviceProperty property) {
        std::vector<wchar_t> buffer(1024);
        // Starts as None so that the type check below passes only if the call really set the type.
        Platform::RegistryValueType type = Platform::RegistryValueType::None;
        std::uint32_t required = 0;
        if (setup.GetDeviceRegistryProperty(list, device, property, type, buffer.data(),
                                            static_cast<std::uint32_t>(buffer.size()),
                                            required) != Platform::kSetupOk) {
            return {};
        }
        EXPECT_EQ(type, Platform::RegistryValueType::MultiString);
        return Platform::SetupSplitList(buffer.data(), buffer.size());
    }

    // Owned by the fixture: created in the constructor and deleted with everything in it by the
    // destructor.
    fs::path root_;
    Platform::LinuxSetupPaths paths_;
};

// Covers a complete device, a root hub, an interface folder and two devices with unusable IDs. The
// interface 1-2:1.0 must not be listed. 1-3 lacks idProduct and 1-4 has a vendor that is not
// hexadecimal; both stay in the list, but without a VID and PID part and without hardware IDs.
TEST_F(LinuxSetupTest, ListsUsbDevicesWithTheirIds) {
    AddDevice("1-2", "2a4d", "002e");
    AddDevice("usb1", "1d6b", "0002");
    WriteText(Device("1-2:1.0") / "bInterfaceClass", "ff\n");
    WriteText(Device("1-3") / "idVendor", "2a4d\n");
    WriteText(Device("1-4") / "idVendor", "not hex\n");
    WriteText(Device("1-4") / "idProduct", "0001\n");
    CLinuxSetup setup(paths_);

    Platform::DeviceListHandle list;
    ASSERT_EQ(setup.GetClassDevs(Platform::kDeviceListPresent | Platform::kDeviceListAllClasses, list),
              Platform::kSetupOk);
    ASSERT_EQ(setup.GetDeviceInfoListDetail(list), Platform::kSetupOk);
    std::vector<std::wstring> instances;
    std::vector<std::vector<std::wstring>> hardwareIds;
    Platform::DeviceInfoData device;
    // Enumeration has no count to ask for: the index rises until the backend returns something
    // other than kSetupOk.
    for (std::uint32_t i = 0; setup.EnumDeviceInfo(list, i, device) == Platform::kSetupOk; ++i) {
        wchar_t instance[200];
        ASSERT_EQ(setup.GetDeviceInstanceId(list, device, instance, 200), Platform::kSetupOk);
        instances.emplace_back(instance);
        hardwareIds.push_back(Ids(setup, list, device, Platform::DeviceProperty::HardwareIds));
        // Index 0 is 1-2. Its class ff, subclass 00 and protocol 00 give three compatible IDs,
        // from the most specific to the class alone.
        if (i == 0) {
            EXPECT_EQ(Ids(setup, list, device, Platform::DeviceProperty::CompatibleIds),
                      (std::vector<std::wstring>{L"USB\\Class_ff&SubClass_00&Prot_00",
                                                 L"USB\\Class_ff&SubClass_00", L"USB\\Class_ff"}));
        }
    }
    setup.DestroyDeviceInfoList(list);
    // The expected order is that of the folder names, whatever order the file system returns them
    // in. The last part of each instance ID is the folder name, which keeps two devices with the
    // same vendor and product apart.
    EXPECT_EQ(instances, (std::vector<std::wstring>{L"USB\\VID_2A4D&PID_002E\\1-2", L"USB\\1-3", L"USB\\1-4",
                                                    L"USB\\VID_1D6B&PID_0002\\usb1"}));
    // Hardware IDs come with the revision first and then without it: vendor 2a4d, product 002e and
    // bcdDevice 0100 become USB\VID_2A4D&PID_002E&REV_0100, then the same without REV. Hexadecimal
    // letters are raised to upper case.
    EXPECT_EQ(hardwareIds, (std::vector<std::vector<std::wstring>>{
                               {L"USB\\VID_2A4D&PID_002E&REV_0100", L"USB\\VID_2A4D&PID_002E"},
                               {},
                               {},
                               {L"USB\\VID_1D6B&PID_0002&REV_0100", L"USB\\VID_1D6B&PID_0002"}}));
}

// Two matching devices, one bound (1-2) and one unbound (1-5), next to a bound device of another
// vendor (1-6) that neither operation may touch.
TEST_F(LinuxSetupTest, RemovalUnbindsAndPropertyChangeSendsAChangeEvent) {
    AddDevice("1-2", "2a4d", "002e");
    AddDevice("1-5", "2a4d", "002e", false);
    AddDevice("1-6", "1111", "2222");
    CLinuxSetup setup(paths_);
    CSetupScope scope(setup);
    testing::internal::CaptureStdout();
    // Removal only writes to the unbind file, so 1-2 is still in the tree for the property change
    // that follows.
    EXPECT_EQ(RemoveMatchingDevices(DriverToolsTest::kOurDeviceId), kStatusSuccess);
    int status = 0;
    EXPECT_EQ(ForEachMatchingDevice(DriverToolsTest::kOurDeviceId, PropertyChangeAction, status),
              kStatusSuccess);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    // The kernel expects the bare bus name, so the file must hold "1-2" and not the instance ID,
    // and no newline.
    EXPECT_EQ(ReadText(Device("1-2") / "driver/unbind"), "1-2");
    EXPECT_EQ(ReadText(Device("1-6") / "driver/unbind"), "");
    EXPECT_EQ(ReadText(Device("1-2") / "uevent"), "change");
    // 1-5 has no driver to unbind, which counts as success for removal, and it still receives its
    // change event.
    EXPECT_EQ(ReadText(Device("1-5") / "uevent"), "change");
    EXPECT_EQ(ReadText(Device("1-6") / "uevent"), "");
    EXPECT_NE(out.find("USB\\VID_2A4D&PID_002E\\1-2: Success\n"), std::string::npos);
    EXPECT_NE(out.find("USB\\VID_2A4D&PID_002E\\1-5: Success\n"), std::string::npos);
}

// A removed device is bound again through the kernel's driver probe once the driver store has changed,
// whether a copy was stored (InstallDriver) or removed (the removal functions); the carried installer's
// rule goes with the copy of its package.
TEST_F(LinuxSetupTest, RemovedDevicesAreBoundAgainAfterTheDriverStoreChanges) {
    struct Case {
        const char* name;
        bool install; // else remove the installed copy
        // The shipped name recorded in oem0.origin for the copy that is in the store before the
        // case starts. It decides whether uninstalling that copy also takes the installer's rule
        // away.
        const char* origin;
        bool ruleRemoved;
    };
    // The same oem0.inf is uninstalled in the last two cases and only its recorded origin differs:
    // with orvanewinusb.inf the rule goes, with orvane.inf it stays. Storing a copy leaves the
    // rule in place too.
    const Case cases[] = {
        {"install", true, "", false},
        {"removal of the package", false, "orvanewinusb.inf", true},
        {"removal of another package", false, "orvane.inf", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one root_, so the device tree and the store are rebuilt for each.
        // Otherwise the "1-2" left in drivers_probe by one case would satisfy or spoil the checks
        // of the next.
        fs::remove_all(root_ / "sys");
        fs::remove_all(paths_.infDirectory);
        AddDevice("1-2", "2a4d", "002e");
        // Matches the same ID but has no driver from the start. It must not be probed later,
        // because the removal did not unbind it.
        AddDevice("1-6", "2a4d", "002e", false);
        WriteText(root_ / "sys/bus/usb/drivers_probe", "");
        WriteText(paths_.installerRule, "rule\n");
        // A rule of the same file name in the packaged rules folder, which is not the path given
        // in installerRule. It has to survive every case.
        WriteText(root_ / "usr/lib/udev/rules.d/70-velmar-kesto4.rules", "packaged rule\n");
        WriteText(paths_.infDirectory + "/oem0.inf", DriverToolsTest::Fixture("winusb_2024.inf"));
        WriteText(paths_.infDirectory + "/oem0.origin", std::string(c.origin) + "\n");
        WriteText(root_ / "orvanewinusb.inf", DriverToolsTest::Fixture("winusb_2024.inf"));
        WriteUdevadm(0);
        // One backend object serves both the removal and the store change. Once the driver folder
        // of 1-2 is gone, 1-2 and 1-6 look alike on disk, so which one to bind again can only come
        // from what was noted at removal.
        CLinuxSetup setup(paths_);
        CSetupScope scope(setup);
        testing::internal::CaptureStdout();
        EXPECT_EQ(RemoveMatchingDevices(DriverToolsTest::kOurDeviceId), kStatusSuccess);
        EXPECT_EQ(ReadText(root_ / "sys/bus/usb/drivers_probe"), "") << "not before the store changes";
        // The unbinding the kernel does when it is written to.
        fs::remove_all(Device("1-2") / "driver");
        if (c.install) {
            wchar_t destination[Platform::kSetupMaxPath];
            std::wstring source;
            ASSERT_TRUE(Platform::SetupWiden((root_ / "orvanewinusb.inf").string(), source));
            EXPECT_EQ(setup.CopyOemInf(source, 0, destination, Platform::kSetupMaxPath, nullptr),
                      Platform::kSetupOk);
        } else {
            EXPECT_EQ(setup.UninstallOemInf(L"oem0.inf", Platform::kUninstallForceDelete),
                      Platform::kSetupOk);
        }
        testing::internal::GetCapturedStdout();
        // Exactly one name, written after the store call: 1-2 was unbound by the removal, 1-6 was
        // not.
        EXPECT_EQ(ReadText(root_ / "sys/bus/usb/drivers_probe"), "1-2") << "only the device removal unbound";
        EXPECT_EQ(fs::exists(paths_.installerRule), !c.ruleRemoved);
        EXPECT_TRUE(fs::exists(root_ / "usr/lib/udev/rules.d/70-velmar-kesto4.rules"));
        if (c.ruleRemoved) {
            // Deleting a rule file does not by itself change the rules udev has loaded, so the
            // backend must ask for a reload.
            EXPECT_EQ(ReadText(root_ / "bin/arguments"), "control\n--reload-rules\n");
        }
        // Keeps the next case from reading the arguments of this one. Removing a file that does
        // not exist is no error here.
        fs::remove(root_ / "bin/arguments");
    }
}

// The tree is left empty, so the sysfs root does not exist. The backend must answer with an error
// and an invalid handle instead of an empty list, which callers would take for a machine without
// devices.
TEST_F(LinuxSetupTest, AMissingSysfsIsAClearFailure) {
    CLinuxSetup setup(paths_);
    Platform::DeviceListHandle list;
    EXPECT_EQ(setup.GetClassDevs(Platform::kDeviceListPresent, list), Platform::kSetupErrorPathNotFound);
    EXPECT_FALSE(list.IsValid());
    Platform::DevNode root = 0;
    EXPECT_NE(setup.LocateRootDevNode(Platform::kLocateDevNodeNormal, root), Platform::kSetupOk);
    CSetupScope scope(setup);
    testing::internal::CaptureStdout();
    int status = 0;
    // The failure has to come through the DriverTools functions as well: even the pattern *
    // reports that the list failed, not that nothing matched.
    EXPECT_EQ(ForEachMatchingDevice(L"*", PropertyChangeAction, status), kStatusDeviceListFailed);
    EXPECT_EQ(RescanPlugAndPlayDevices(), kStatusDeviceListFailed);
    testing::internal::GetCapturedStdout();
}

TEST_F(LinuxSetupTest, AMissingDeviceAttributeFailsTheWriteNotTheProcess) {
    AddDevice("1-2", "2a4d", "002e");
    fs::remove(Device("1-2") / "uevent");
    // Only the file goes; the driver folder stays, so the device still counts as bound. That is
    // the difference from 1-5 in the removal test, where no driver folder means success.
    fs::remove(Device("1-2") / "driver/unbind");
    CLinuxSetup setup(paths_);
    CSetupScope scope(setup);
    testing::internal::CaptureStdout();
    EXPECT_EQ(RemoveMatchingDevices(DriverToolsTest::kOurDeviceId), kStatusFailure);
    int status = 0;
    EXPECT_EQ(ForEachMatchingDevice(DriverToolsTest::kOurDeviceId, PropertyChangeAction, status),
              kStatusSuccess);
    // The two functions report differently. RemoveMatchingDevices returns the failure itself,
    // whereas ForEachMatchingDevice returns success for the walk through the devices and hands the
    // result of the action back in status.
    EXPECT_EQ(status, static_cast<int>(kStatusFailure));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("USB\\VID_2A4D&PID_002E\\1-2: Failed\n"), std::string::npos);
    // The backend must open attributes without creating them. A plain output stream would have
    // made a new uevent file and hidden the failure.
    EXPECT_FALSE(fs::exists(Device("1-2") / "uevent"));
}

TEST_F(LinuxSetupTest, RescanRunsUdevadmByArgv) {
    AddDevice("1-2", "2a4d", "002e");
    WriteUdevadm(0);
    CLinuxSetup setup(paths_);
    CSetupScope scope(setup);
    testing::internal::CaptureStdout();
    EXPECT_EQ(RescanPlugAndPlayDevices(), kStatusSuccess);
    // One argument per line proves that udevadm got four separate arguments and not one command
    // string. The idVendor match keeps the trigger to devices of vendor 2a4d.
    EXPECT_EQ(ReadText(root_ / "bin/arguments"),
              "trigger\n--subsystem-match=usb\n--attr-match=idVendor=2a4d\n--action=change\n");
    // A non-zero exit code and a program that cannot be started at all end in the same status.
    WriteUdevadm(1);
    EXPECT_EQ(RescanPlugAndPlayDevices(), kStatusDeviceListFailed);
    fs::remove(paths_.udevadm);
    EXPECT_EQ(RescanPlugAndPlayDevices(), kStatusDeviceListFailed);
    testing::internal::GetCapturedStdout();
}

// Follows two packages through their whole life in the store: copying, listing, matching to a
// package, version check and uninstalling.
TEST_F(LinuxSetupTest, StoresCopiesWithTheirOriginalNames) {
    const fs::path package = root_ / "package/orvanewinusb.inf";
    WriteText(package, DriverToolsTest::Fixture("winusb_2024.inf"));
    const fs::path other = root_ / "package/no_usb_ids.inf";
    WriteText(other, DriverToolsTest::Fixture("no_usb_ids.inf"));
    CLinuxSetup setup(paths_);
    std::wstring packagePath;
    ASSERT_TRUE(Platform::SetupWiden(package.string(), packagePath));
    std::wstring otherPath;
    ASSERT_TRUE(Platform::SetupWiden(other.string(), otherPath));

    wchar_t destination[Platform::kSetupMaxPath];
    wchar_t* name = nullptr;
    ASSERT_EQ(setup.CopyOemInf(packagePath, 0, destination, Platform::kSetupMaxPath, &name),
              Platform::kSetupOk);
    EXPECT_EQ(std::wstring(name), L"oem0.inf");
    EXPECT_EQ(Platform::SetupNarrow(destination), paths_.infDirectory + "/oem0.inf");
    // The store renames the file to oem0.inf, so the shipped name is kept beside it in
    // oem0.origin, ended by a newline.
    EXPECT_EQ(ReadText(paths_.infDirectory + "/oem0.origin"), "orvanewinusb.inf\n");
    EXPECT_EQ(ReadText(paths_.infDirectory + "/oem0.inf"), DriverToolsTest::Fixture("winusb_2024.inf"));
    // Copying the same package again succeeds and names the existing copy. The next different
    // package therefore gets oem1.inf and not oem2.inf.
    ASSERT_EQ(setup.CopyOemInf(packagePath, 0, destination, Platform::kSetupMaxPath, &name),
              Platform::kSetupOk);
    EXPECT_EQ(std::wstring(name), L"oem0.inf");
    ASSERT_EQ(setup.CopyOemInf(otherPath, 0, destination, Platform::kSetupMaxPath, &name),
              Platform::kSetupOk);
    EXPECT_EQ(std::wstring(name), L"oem1.inf");

    CSetupScope scope(setup);
    testing::internal::CaptureStdout();
    std::vector<std::wstring> names;
    ASSERT_EQ(ListInfFiles(names), kStatusSuccess);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"oem0.inf", L"oem1.inf"}));
    std::vector<std::wstring> copies;
    // ListInfFiles gives both copies, but only oem0.inf belongs to the WinUSB package.
    ASSERT_EQ(FindInstalledCopies(kPackageWinUSB, copies), kStatusSuccess);
    EXPECT_EQ(copies, std::vector<std::wstring>{L"oem0.inf"});
    // The stored copy is dated 09/03/2024: asked for that day it is current, asked for 09/04/2024
    // it is older.
    EXPECT_EQ(OrvaneWinUSBVersionCheck(L"09/03/2024"), kStatusDriverCurrent);
    EXPECT_EQ(OrvaneWinUSBVersionCheck(L"09/04/2024"), kStatusDriverOlder);

    // Uninstalling by package identifier takes each INF file together with its origin file and
    // leaves the copies of other packages alone.
    EXPECT_EQ(UninstallPackageInfs(kPackageWinUSB.identifier), kStatusSuccess);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(fs::exists(paths_.infDirectory + "/oem0.inf"));
    EXPECT_FALSE(fs::exists(paths_.infDirectory + "/oem0.origin"));
    EXPECT_TRUE(fs::exists(paths_.infDirectory + "/oem1.inf"));
}

// The store knows a package by its shipped name and its content together. The same package again is the
// copy already stored; other content under the same name is a copy of its own, newer or older alike
// (copies are made whatever their date), and the version check answers from the newest copy.
TEST_F(LinuxSetupTest, TheStoreKnowsAPackageByItsNameAndItsContent) {
    struct Case {
        const char* name;
        const char* source; // the second package's file name; its content:
        const char* fixture;
        const wchar_t* copy; // the copy the second package is given
        std::vector<std::wstring> packageCopies;
        const wchar_t* newest; // the date of the newest copy of the package
        const wchar_t* dayAfter;
    };
    // In every case oem0.inf already holds the 09/02/2024 package. With older content the second
    // package still becomes oem1.inf, yet the newest date stays 09/02/2024 because oem0.inf
    // supplies it. Under another name the same content is stored as oem1.inf but does not count as
    // a copy of this package, so packageCopies lists oem0.inf alone.
    const Case cases[] = {
        {"same name, same content",
         "orvanewinusb.inf",
         "winusb_20240902.inf",
         L"oem0.inf",
         {L"oem0.inf"},
         L"09/02/2024",
         L"09/03/2024"},
        {"same name, newer content",
         "orvanewinusb.inf",
         "winusb_2024.inf",
         L"oem1.inf",
         {L"oem0.inf", L"oem1.inf"},
         L"09/03/2024",
         L"09/04/2024"},
        {"same name, older content",
         "orvanewinusb.inf",
         "winusb_2023.inf",
         L"oem1.inf",
         {L"oem0.inf", L"oem1.inf"},
         L"09/02/2024",
         L"09/03/2024"},
        {"another name, same content",
         "orvane.inf",
         "winusb_20240902.inf",
         L"oem1.inf",
         {L"oem0.inf"},
         L"09/02/2024",
         L"09/03/2024"},
    };
    // Copies one package and returns the backend's error, with the name of the stored copy in
    // copy. The name is cleared first, so a failed call cannot leave that of the previous copy
    // behind.
    const auto install = [](CLinuxSetup& setup, const fs::path& source, std::wstring& copy) {
        std::wstring path;
        wchar_t destination[Platform::kSetupMaxPath];
        wchar_t* name = nullptr;
        copy.clear();
        if (!Platform::SetupWiden(source.string(), path)) {
            return Platform::kSetupErrorInvalidName;
        }
        const Platform::SetupError error =
            setup.CopyOemInf(path, 0, destination, Platform::kSetupMaxPath, &name);
        if (name != nullptr) {
            copy = name;
        }
        return error;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Also clears the store, so numbering starts again at oem0.inf. WriteText then recreates
        // root_ along with the source folders.
        fs::remove_all(root_);
        WriteText(root_ / "first/orvanewinusb.inf", DriverToolsTest::Fixture("winusb_20240902.inf"));
        WriteText(root_ / "second" / c.source, DriverToolsTest::Fixture(c.fixture));
        CLinuxSetup setup(paths_);
        std::wstring copy;
        ASSERT_EQ(install(setup, root_ / "first/orvanewinusb.inf", copy), Platform::kSetupOk);
        ASSERT_EQ(copy, L"oem0.inf");
        ASSERT_EQ(install(setup, root_ / "second" / c.source, copy), Platform::kSetupOk);
        EXPECT_EQ(copy, c.copy);
        const std::string stored = paths_.infDirectory + "/" + Platform::SetupNarrow(c.copy);
        EXPECT_EQ(ReadText(stored), DriverToolsTest::Fixture(c.fixture));
        // Dropping the four characters of ".inf" turns oem1.inf into oem1.origin, which must hold
        // the name of the second package even when its content equals that of the first.
        EXPECT_EQ(ReadText(stored.substr(0, stored.size() - 4) + ".origin"), std::string(c.source) + "\n");

        CSetupScope scope(setup);
        testing::internal::CaptureStdout();
        std::vector<std::wstring> copies;
        EXPECT_EQ(FindInstalledCopies(kPackageWinUSB, copies), kStatusSuccess);
        EXPECT_EQ(copies, c.packageCopies);
        // Two questions pin down the date that was used: current on the newest copy's own day,
        // older one day later.
        EXPECT_EQ(OrvaneWinUSBVersionCheck(c.newest), kStatusDriverCurrent);
        EXPECT_EQ(OrvaneWinUSBVersionCheck(c.dayAfter), kStatusDriverOlder);
        testing::internal::GetCapturedStdout();
    }
}

// A store folder that does not exist means that nothing is installed, which the version check
// reports as an older driver. The check only reads, so the folder must not appear as a side
// effect.
TEST_F(LinuxSetupTest, AFreshMachineHasNoDriverInstalled) {
    CLinuxSetup setup(paths_);
    CSetupScope scope(setup);
    testing::internal::CaptureStdout();
    EXPECT_EQ(OrvaneWinUSBVersionCheck(L"09/03/2024"), kStatusDriverOlder);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(fs::exists(paths_.infDirectory));
}

TEST_F(LinuxSetupTest, AStoreThatCannotBeReadIsAFailure) {
    // An ordinary file takes the place of the store folder. Unlike an absent folder this is an
    // error, and it must not be reported as an older driver.
    WriteText(paths_.infDirectory, "not a folder");
    CLinuxSetup setup(paths_);
    CSetupScope scope(setup);
    testing::internal::CaptureStdout();
    EXPECT_EQ(OrvaneWinUSBVersionCheck(L"09/03/2024"), kStatusFailure);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Failed getting INF file list size\n"), std::string::npos);
}

TEST_F(LinuxSetupTest, UninstallsOnlyOemCopiesOfTheStore) {
    WriteText(paths_.infDirectory + "/oem3.inf", DriverToolsTest::Fixture("winusb_2024.inf"));
    WriteText(paths_.infDirectory + "/oem3.origin", "orvanewinusb.inf\n");
    WriteText(root_ / "elsewhere.inf", "kept");
    CLinuxSetup setup(paths_);
    // Each name is refused as a parameter before any file is looked for: one without the oem
    // prefix, two that contain a path, and one without a number. A mere "not found" would not show
    // that the name itself was rejected.
    for (const std::wstring name : {L"usb.inf", L"../../elsewhere.inf", L"oem3.inf/..", L"oem.inf"}) {
        EXPECT_EQ(setup.UninstallOemInf(name, Platform::kUninstallForceDelete),
                  Platform::kSetupErrorInvalidParameter)
            << Platform::SetupNarrow(name);
    }
    EXPECT_EQ(setup.UninstallOemInf(L"oem4.inf", Platform::kUninstallForceDelete),
              Platform::kSetupErrorFileNotFound);
    // In upper case the name passes the check of its form but finds nothing, because the file on
    // disk is oem3.inf and case counts there.
    EXPECT_EQ(setup.UninstallOemInf(L"OEM3.INF", Platform::kUninstallForceDelete),
              Platform::kSetupErrorFileNotFound);
    // The way a Windows caller would reach the function: load the library by name, then look up
    // its entry point. Both lookups accept only the known name, and the callable that results
    // deletes the copy and its origin file just as UninstallOemInf does.
    auto library = setup.LoadSetupLibrary(L"setupapi.dll");
    ASSERT_NE(library, nullptr);
    EXPECT_FALSE(library->GetUninstallOemInf("SomethingElse"));
    const auto uninstall = library->GetUninstallOemInf("SetupUninstallOEMInfW");
    ASSERT_TRUE(uninstall);
    EXPECT_EQ(uninstall(L"oem3.inf", Platform::kUninstallForceDelete), Platform::kSetupOk);
    EXPECT_FALSE(fs::exists(paths_.infDirectory + "/oem3.inf"));
    EXPECT_FALSE(fs::exists(paths_.infDirectory + "/oem3.origin"));
    EXPECT_TRUE(fs::exists(root_ / "elsewhere.inf"));
    EXPECT_EQ(setup.LoadSetupLibrary(L"other.dll"), nullptr);
}

TEST_F(LinuxSetupTest, OpensFilesByNameOrPath) {
    WriteText(paths_.infDirectory + "/oem3.inf", DriverToolsTest::Fixture("winusb_2024.inf"));
    WriteText(paths_.infDirectory + "/oem3.origin", "orvanewinusb.inf\n");
    WriteText(paths_.infDirectory + "/oem4.inf", DriverToolsTest::Fixture("winusb_2024.inf"));
    // The recorded origin has to be a plain file name. One with a path in it makes the copy
    // invalid data, although the INF file itself is the same as that of oem3.inf.
    WriteText(paths_.infDirectory + "/oem4.origin", "../escape\n");
    WriteText(root_ / "plain.inf", "[Version]\nClass=Ports\n");
    CLinuxSetup setup(paths_);
    struct Case {
        std::string name;
        Platform::SetupError error;
    };
    // A bare name is looked up in the store, a name with a folder is used as a path. A path that
    // ends in a slash has no file name and is invalid, while one that ends in ".." names a folder
    // and is denied.
    const std::vector<Case> cases = {
        {"oem3.inf", Platform::kSetupOk},
        {paths_.infDirectory + "/oem3.inf", Platform::kSetupOk},
        {"oem4.inf", Platform::kSetupErrorInvalidData},
        {"missing.inf", Platform::kSetupErrorFileNotFound},
        {(root_ / "plain.inf").string(), Platform::kSetupErrorWrongInfStyle},
        {root_.string() + "/", Platform::kSetupErrorInvalidName},
        {paths_.infDirectory + "/..", Platform::kSetupErrorAccessDenied},
        {"", Platform::kSetupErrorInvalidName},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring name;
        ASSERT_TRUE(Platform::SetupWiden(c.name, name));
        Platform::InfHandle inf;
        EXPECT_EQ(setup.OpenInfFile(name, Platform::kInfStyleWin4, inf), c.error);
        // The handle is valid exactly when opening succeeded, so the failing cases have nothing to
        // close.
        EXPECT_EQ(inf.IsValid(), c.error == Platform::kSetupOk);
        if (inf.IsValid()) {
            std::uint32_t required = 0;
            // The block has a variable size, so it is asked for in two steps: a call without a
            // buffer succeeds and returns the size, then a second call fills a buffer of that
            // size.
            ASSERT_EQ(setup.GetInfInformation(inf, nullptr, 0, required), Platform::kSetupOk);
            std::vector<std::uint8_t> block(required);
            auto* information = reinterpret_cast<Platform::InfInformation*>(block.data());
            ASSERT_EQ(setup.GetInfInformation(inf, information, required, required), Platform::kSetupOk);
            Platform::OriginalFileInfo original{};
            // The caller states the size of the structure before the call, following the Windows
            // convention for such structures.
            original.Size = sizeof original;
            ASSERT_EQ(setup.QueryInfOriginalFileInformation(*information, 0, original), Platform::kSetupOk);
            EXPECT_EQ(std::wstring(original.OriginalInfName), L"orvanewinusb.inf");
            setup.CloseInfFile(inf);
        }
    }
}

TEST_F(LinuxSetupTest, ElevationIsTheEffectiveUser) {
    CLinuxSetup setup(paths_);
    Platform::TokenHandle token;
    ASSERT_EQ(setup.OpenProcessToken(token), Platform::kSetupOk);
    // Starts at a value other than zero, so under an ordinary user the test passes only if the
    // call really writes zero.
    std::uint32_t elevation = 7;
    ASSERT_EQ(setup.GetTokenElevation(token, elevation), Platform::kSetupOk);
    // Compared with the effective user ID instead of a fixed answer, so the test holds both for
    // root and for an ordinary user.
    EXPECT_EQ(elevation != 0, ::geteuid() == 0);
    setup.CloseToken(token);
}

TEST_F(LinuxSetupTest, FullPathsComeFromTheCurrentFolder) {
    CLinuxSetup setup(paths_);
    wchar_t buffer[Platform::kSetupMaxPath];
    wchar_t* filePart = nullptr;
    const fs::path current = fs::current_path();
    // The folder sub does not exist, so ".." has to be resolved in the text of the path and not
    // through the file system.
    const std::uint32_t length =
        setup.GetFullPathName(L"sub/../driver.inf", Platform::kSetupMaxPath, buffer, &filePart);
    EXPECT_EQ(Platform::SetupNarrow(buffer), (current / "driver.inf").string());
    EXPECT_EQ(length, (current / "driver.inf").string().size());
    ASSERT_NE(filePart, nullptr);
    EXPECT_EQ(std::wstring(filePart), L"driver.inf");
    // The final slash is kept, which gives five characters. With nothing after it there is no file
    // part, and the pointer left from the call before must be reset to null.
    EXPECT_EQ(setup.GetFullPathName(L"/a/b/", Platform::kSetupMaxPath, buffer, &filePart), 5u);
    EXPECT_EQ(filePart, nullptr);
    // The path has 301 characters and does not fit. The result is then the buffer size needed, 302
    // with the terminating null, whereas a successful call returns the length without it.
    EXPECT_EQ(
        setup.GetFullPathName(L"/" + std::wstring(300, L'x'), Platform::kSetupMaxPath, buffer, &filePart),
        302u);
}

} // namespace
