// The setup services of the Windows backend on the system's SetupAPI: the carried driver package read
// as an INF file, copied into the system's INF folder, found by the driver tools' version check and
// removed again; the device tree, the configuration manager and the process token.
#include "drivertools/DriverInstall.h"
#include "drivertools/SetupBackend.h"
#include "drivertools/Status.h"
#include "drivertools/VersionCheck.h"

#include "platform/windows/WindowsSetup.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace Platform;

constexpr const wchar_t* kPackageInfName = L"orvanewinusb.inf";
// Must equal the date in the DriverVer line of the carried INF file. The version check compares
// installed copies with it, so changing one without the other turns "current" into another status.
constexpr const wchar_t* kPackagedDate = L"09/03/2024";

// Widens the path character by character, which is right for ASCII paths; the project folder has
// to be one.
std::wstring CarriedInf() {
    const std::string path = std::string(VK_WINDOWS_PROJECT_DIR) + "/resources/driver/orvanewinusb.inf";
    return std::wstring(path.begin(), path.end());
}

// The carried package as a folder of its own, with a stand-in for the catalog that its INF file names
// (the maker's signed catalog is not part of the sources): the driver store copies both.
class CPackageFolder {
public:
    // GoogleTest's fatal assertions cannot be used in a constructor, so failures are gathered in
    // ok, which the test asserts. A folder left by an earlier run does no harm: the INF copy may
    // overwrite, and CREATE_ALWAYS replaces the catalog.
    CPackageFolder() {
        wchar_t temp[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, temp);
        folder = std::wstring(temp) + L"velmar-package-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
        CreateDirectoryW(folder.c_str(), nullptr);
        ok = CopyFileW(CarriedInf().c_str(), Inf().c_str(), FALSE) != FALSE;
        HANDLE catalog = CreateFileW(Catalog().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ok = ok && catalog != INVALID_HANDLE_VALUE;
        CloseHandle(catalog);
    }
    // The files go first, since RemoveDirectoryW removes empty folders only.
    ~CPackageFolder() {
        DeleteFileW(Inf().c_str());
        DeleteFileW(Catalog().c_str());
        RemoveDirectoryW(folder.c_str());
    }
    // The destructor deletes the folder on disk, so a copy going out of scope would take the files
    // away from the original.
    CPackageFolder(const CPackageFolder&) = delete;
    CPackageFolder& operator=(const CPackageFolder&) = delete;

    // folder already ends with a backslash, so the names are simply appended.
    std::wstring Inf() const { return folder + kPackageInfName; }
    std::wstring Catalog() const { return folder + L"orvanewinusb.cat"; }

    std::wstring folder;
    bool ok = false;
};

// Asks twice: with no buffer for the length, then with a buffer of that length. The answer is a
// run of zero-terminated names closed by an empty one.
std::vector<std::wstring> InfFileList(ISetup& setup) {
    std::uint32_t required = 0;
    EXPECT_EQ(setup.GetInfFileList(kInfStyleWin4, nullptr, 0, required), kSetupOk);
    // One element more than asked for, all zero, so the walk below finds its end even when the
    // list is empty.
    std::vector<wchar_t> buffer(required + 1);
    EXPECT_EQ(setup.GetInfFileList(kInfStyleWin4, buffer.data(), static_cast<std::uint32_t>(buffer.size()),
                                   required),
              kSetupOk);
    std::vector<std::wstring> names;
    // Steps over each name and its zero: in "a.inf", "b.inf" the second name starts 6 characters
    // after the first, and the empty name behind it ends the loop.
    for (const wchar_t* name = buffer.data(); *name != L'\0'; name += wcslen(name) + 1) {
        names.emplace_back(name);
    }
    return names;
}

// Narrows the names for a failure message; characters outside ASCII would not survive, and nothing
// is compared with the result.
std::string Joined(const std::vector<std::wstring>& names) {
    std::string text;
    for (const std::wstring& name : names) {
        text += std::string(name.begin(), name.end()) + " ";
    }
    return text;
}

TEST(WindowsSetup, CarriedPackageReadsAsAnInfFile) {
    Windows::CWindowsSetup setup;
    InfHandle inf;
    ASSERT_EQ(setup.OpenInfFile(CarriedInf(), kInfStyleWin4, inf), kSetupOk);
    std::uint32_t required = 0;
    // First call for the size alone; the second, with a block that large, fills it.
    ASSERT_EQ(setup.GetInfInformation(inf, nullptr, 0, required), kSetupOk);
    ASSERT_GE(required, sizeof(InfInformation));
    // A byte block instead of a plain InfInformation, because the data may run past the fixed part
    // of the structure.
    std::vector<std::uint8_t> block(required);
    auto* information = reinterpret_cast<InfInformation*>(block.data());
    ASSERT_EQ(setup.GetInfInformation(inf, information, required, required), kSetupOk);
    EXPECT_EQ(information->InfStyle, kInfStyleWin4);
    EXPECT_EQ(information->InfCount, 1u);
    wchar_t value[64] = {};
    // The value holds date and version together, separated by a comma; its first part is what
    // kPackagedDate repeats.
    ASSERT_EQ(setup.QueryInfVersionInformation(*information, 0, L"DriverVer", value, 64, required), kSetupOk);
    EXPECT_STREQ(value, L"09/03/2024,4.8.0.0");
    EXPECT_NE(setup.QueryInfVersionInformation(*information, 0, L"NoSuchKey", value, 64, required), kSetupOk);

    InfContext line;
    // From here the file is read line by line. The order matters: the signature must be the first
    // line of the section and the class the second.
    ASSERT_EQ(setup.FindFirstLine(inf, L"version", line), kSetupOk);
    ASSERT_EQ(setup.GetLineText(line, value, 64, required), kSetupOk);
    EXPECT_STREQ(value, L"$Windows NT$");
    InfContext next;
    ASSERT_EQ(setup.FindNextLine(line, next), kSetupOk);
    ASSERT_EQ(setup.GetLineText(next, value, 64, required), kSetupOk);
    EXPECT_STREQ(value, L"USBDevice");
    EXPECT_EQ(setup.FindFirstLine(inf, L"NoSuchSection", line), kSetupErrorLineNotFound);
    ASSERT_EQ(setup.EnumInfSections(inf, 0, value, 64, required), kSetupOk);
    // The length includes the terminating zero, so more than 1 means that the first section has a
    // name.
    EXPECT_GT(required, 1u);
    setup.CloseInfFile(inf);
    EXPECT_EQ(setup.GetInfInformation(inf, information, required, required), kSetupErrorInvalidHandle);
    // Closing twice, or an unknown handle, is ignored.
    setup.CloseInfFile(inf);
    setup.CloseInfFile(InfHandle{12345});
}

TEST(WindowsSetup, MissingInfFileIsReported) {
    Windows::CWindowsSetup setup;
    InfHandle inf;
    // Which error comes back is left to the system; what counts is that it is not success and that
    // the handle stays invalid.
    EXPECT_NE(setup.OpenInfFile(L"C:\\velmar-no-such-folder\\none.inf", kInfStyleWin4, inf), kSetupOk);
    EXPECT_FALSE(inf.IsValid());
}

// The whole road of the carried package through the system's driver store.
TEST(WindowsSetup, CopiedPackageIsFoundByTheVersionCheckAndRemoved) {
    Windows::CWindowsSetup setup;
    // The version check takes no setup object as an argument, so this scope has to be in place
    // before the first call to it.
    DriverTools::CSetupScope scope(setup);
    // Status before the copy, used in the failure message below: it shows whether the machine
    // already had such a package.
    const std::uint32_t before = DriverTools::OrvaneWinUSBVersionCheck(kPackagedDate);

    CPackageFolder package;
    ASSERT_TRUE(package.ok);
    wchar_t destination[kSetupMaxPath] = {};
    wchar_t* fileName = nullptr;
    // On success fileName points into destination, at the last part of the path, and so is valid
    // as long as that buffer is.
    ASSERT_EQ(setup.CopyOemInf(package.Inf(), 0, destination, kSetupMaxPath, &fileName), kSetupOk);
    ASSERT_NE(fileName, nullptr);
    const std::wstring copy = fileName;
    RecordProperty("CopiedTo", std::string(copy.begin(), copy.end()));
    // The characters from the start of the buffer up to the file name are the folder. With
    // "C:\Windows\inf\oem5.inf", fileName stands at "oem5.inf" and the range gives
    // "C:\Windows\inf\", trailing backslash included.
    EXPECT_EQ(std::wstring(destination, fileName), [] {
        wchar_t windows[MAX_PATH];
        GetWindowsDirectoryW(windows, MAX_PATH);
        return std::wstring(windows) + L"\\inf\\";
    }());
    std::vector<std::wstring> names = InfFileList(setup);
    EXPECT_NE(std::find(names.begin(), names.end(), copy), names.end()) << Joined(names);

    InfHandle inf;
    // Opened by its bare name, which the system looks up in its INF folder.
    ASSERT_EQ(setup.OpenInfFile(copy, kInfStyleWin4, inf), kSetupOk);
    std::uint32_t required = 0;
    ASSERT_EQ(setup.GetInfInformation(inf, nullptr, 0, required), kSetupOk);
    std::vector<std::uint8_t> block(required);
    auto* information = reinterpret_cast<InfInformation*>(block.data());
    ASSERT_EQ(setup.GetInfInformation(inf, information, required, required), kSetupOk);
    OriginalFileInfo original{};
    // The structure's size must be filled in before the call, as SetupAPI requires of its sized
    // structures.
    original.Size = sizeof(original);
    ASSERT_EQ(setup.QueryInfOriginalFileInformation(*information, 0, original), kSetupOk);
    // The shipped name can be recovered from the copy, even where the system has renamed it.
    EXPECT_STREQ(original.OriginalInfName, kPackageInfName);
    setup.CloseInfFile(inf);

    // Windows names the copy oem<N>.inf, and the version check, which looks only at such copies, finds
    // the package as new as the packaged date. Wine keeps the shipped name, so the check does not see it.
    const bool oemName = copy.size() > 3 && _wcsnicmp(copy.c_str(), L"oem", 3) == 0;
    RecordProperty("CopyNamedOem", oemName ? "yes" : "no");
    EXPECT_EQ(DriverTools::OrvaneWinUSBVersionCheck(kPackagedDate),
              oemName ? DriverTools::kStatusDriverCurrent : DriverTools::kStatusDriverOlder)
        << "before: " << before;

    // Held until the end of the test, because the function fetched from it is called further down.
    const std::unique_ptr<ISetupLibrary> library = setup.LoadSetupLibrary(L"setupapi.dll");
    ASSERT_NE(library, nullptr);
    const UninstallOemInfFunction uninstall = library->GetUninstallOemInf("SetupUninstallOEMInfW");
    ASSERT_TRUE(uninstall);
    // A name the library does not export gives an empty function, which callers can test before
    // calling.
    EXPECT_FALSE(library->GetUninstallOemInf("SetupNoSuchFunctionW"));
    // The force flag removes the package even if a device is using it.
    ASSERT_EQ(uninstall(copy, kUninstallForceDelete), kSetupOk);
    names = InfFileList(setup);
    EXPECT_EQ(std::find(names.begin(), names.end(), copy), names.end());
    // With the copy gone the check must fall back to "older", which also shows that it reads the
    // system's present state on each call. It presumes that no other copy of the package is
    // installed.
    EXPECT_EQ(DriverTools::OrvaneWinUSBVersionCheck(kPackagedDate), DriverTools::kStatusDriverOlder);
}

// Without the catalog its INF file names, the package is refused: the error a user of the carried
// stand-in package sees until the maker supplies the signed catalog.
TEST(WindowsSetup, PackageWithoutItsCatalogIsRefused) {
    Windows::CWindowsSetup setup;
    wchar_t destination[kSetupMaxPath] = {};
    wchar_t* fileName = nullptr;
    const SetupError error = setup.CopyOemInf(CarriedInf(), 0, destination, kSetupMaxPath, &fileName);
    // The number differs between systems, so it is recorded below and not fixed here.
    EXPECT_NE(error, kSetupOk);
    RecordProperty("CopyWithoutCatalog", std::to_string(error));
}

TEST(WindowsSetup, SetupLibraryComesOnlyFromTheSystemFolder) {
    Windows::CWindowsSetup setup;
    EXPECT_EQ(setup.LoadSetupLibrary(L"velmar-no-such-library.dll"), nullptr);
}

TEST(WindowsSetup, ProcessTokenTellsTheElevation) {
    Windows::CWindowsSetup setup;
    TokenHandle token;
    ASSERT_EQ(setup.OpenProcessToken(token), kSetupOk);
    // Neither 0 nor 1, so the check below fails if the call succeeds without writing a value.
    std::uint32_t elevation = 99;
    ASSERT_EQ(setup.GetTokenElevation(token, elevation), kSetupOk);
    // Both answers are right, as the tests may run elevated or not.
    EXPECT_LE(elevation, 1u);
    RecordProperty("TokenElevation", std::to_string(elevation));
    setup.CloseToken(token);
    EXPECT_EQ(setup.GetTokenElevation(token, elevation), kSetupErrorInvalidHandle);
    // Closing a token twice is tolerated, as with INF handles.
    setup.CloseToken(token);
}

TEST(WindowsSetup, DeviceListOfThePresentDevices) {
    Windows::CWindowsSetup setup;
    DeviceListHandle list;
    ASSERT_EQ(setup.GetClassDevs(kDeviceListPresent | kDeviceListAllClasses, list), kSetupOk);
    EXPECT_EQ(setup.GetDeviceInfoListDetail(list), kSetupOk);
    std::uint32_t count = 0;
    DeviceInfoData device;
    // The count doubles as the next index. With three devices, indexes 0 to 2 succeed, index 3
    // ends the loop and count is 3.
    while (setup.EnumDeviceInfo(list, count, device) == kSetupOk) {
        ++count;
    }
    // Asks again at the index that ended the loop, to prove that it stopped because the list ran
    // out and not through another error.
    EXPECT_EQ(setup.EnumDeviceInfo(list, count, device), kSetupErrorNoMoreItems);
    RecordProperty("PresentDevices", std::to_string(count));
    // Some systems list no devices at all; the per-device queries are then skipped.
    if (count > 0) {
        ASSERT_EQ(setup.EnumDeviceInfo(list, 0, device), kSetupOk);
        wchar_t id[200] = {};
        const SetupError idError = setup.GetDeviceInstanceId(list, device, id, 200);
        RecordProperty("InstanceIdError", std::to_string(idError));
        RegistryValueType type = RegistryValueType::None;
        std::uint32_t required = 0;
        const SetupError sizeError = setup.GetDeviceRegistryProperty(
            list, device, DeviceProperty::HardwareIds, type, nullptr, 0, required);
        // With no buffer the call cannot succeed: either the buffer is too small or the device
        // lacks the property. The recorded number tells which.
        EXPECT_NE(sizeError, kSetupOk);
        RecordProperty("HardwareIdSizeQuery", std::to_string(sizeError));
    }
    setup.DestroyDeviceInfoList(list);
    EXPECT_EQ(setup.GetDeviceInfoListDetail(list), kSetupErrorInvalidHandle);
    EXPECT_EQ(setup.EnumDeviceInfo(list, 0, device), kSetupErrorInvalidHandle);
}

TEST(WindowsSetup, RescanThroughTheConfigurationManager) {
    Windows::CWindowsSetup setup;
    DriverTools::CSetupScope scope(setup);
    DevNode root = 0;
    // Not every system lets the root be located, so this result decides which outcome the rescan
    // below must have.
    const SetupError located = setup.LocateRootDevNode(kLocateDevNodeNormal, root);
    RecordProperty("LocateRoot", std::to_string(located));
    const std::uint32_t status = DriverTools::RescanPlugAndPlayDevices();
    RecordProperty("Rescan", std::to_string(status));
    if (located == kSetupOk) {
        EXPECT_EQ(setup.ReenumerateDevNode(root, kReenumerateNormal), kSetupOk);
        EXPECT_EQ(status, DriverTools::kStatusSuccess);
    } else {
        // A root that cannot be located must surface as the tools' own status and not as the raw
        // system error.
        EXPECT_EQ(status, DriverTools::kStatusDeviceListFailed);
    }
}

// Table of configuration manager results and the setup error each must turn into, so callers deal
// with one set of error numbers.
TEST(WindowsSetup, ConfigurationManagerResultsBecomeSystemErrors) {
    struct Case {
        std::uint32_t configRet;
        SetupError error;
    };
    const Case cases[] = {{0x00, kSetupOk},
                          {0x02, kSetupErrorNotEnoughMemory},
                          {0x03, kSetupErrorInvalidParameter},
                          {0x0D, kSetupErrorNoSuchDevinst},
                          {0x1A, kSetupErrorInsufficientBuffer},
                          {0x33, kSetupErrorAccessDenied},
                          {0x34, ERROR_CALL_NOT_IMPLEMENTED},
                          {0x13, kSetupErrorGenFailure}};
    for (const Case& c : cases) {
        // A failing row is named by its result in decimal: 0x1A shows as 26.
        EXPECT_EQ(Windows::ConfigRetToError(c.configRet), c.error) << c.configRet;
    }
}

} // namespace
