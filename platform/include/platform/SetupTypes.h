#pragma once
// Values and small structures shared by the setup contracts (Setup.h) and their backends.
// Error numbers are the operating system's own, so that code above the layer can test and log
// them exactly as it would on the system the driver tools were designed for.
#include <cstdint>

namespace Platform {

// 0 is success; every other value is one of the error numbers below or another system error number.
using SetupError = std::uint32_t;

constexpr SetupError kSetupOk = 0;
constexpr SetupError kSetupErrorFileNotFound = 2;
constexpr SetupError kSetupErrorPathNotFound = 3;
constexpr SetupError kSetupErrorAccessDenied = 5;
constexpr SetupError kSetupErrorInvalidHandle = 6;
constexpr SetupError kSetupErrorNotEnoughMemory = 8;
constexpr SetupError kSetupErrorInvalidData = 13;
constexpr SetupError kSetupErrorGenFailure = 31;
constexpr SetupError kSetupErrorNotSupported = 50;
constexpr SetupError kSetupErrorFileExists = 80;
constexpr SetupError kSetupErrorInvalidParameter = 87;
constexpr SetupError kSetupErrorInsufficientBuffer = 122;
constexpr SetupError kSetupErrorInvalidName = 123;
constexpr SetupError kSetupErrorFileTooLarge = 223;
constexpr SetupError kSetupErrorNoMoreItems = 259;
constexpr SetupError kSetupErrorInvalidUserBuffer = 1784;
constexpr SetupError kSetupErrorNotFound = 1168;
constexpr SetupError kSetupErrorExpectedSectionName = 0xE0000000;
constexpr SetupError kSetupErrorBadSectionNameLine = 0xE0000001;
constexpr SetupError kSetupErrorSectionNameTooLong = 0xE0000002;
constexpr SetupError kSetupErrorGeneralSyntax = 0xE0000003;
constexpr SetupError kSetupErrorWrongInfStyle = 0xE0000100;
constexpr SetupError kSetupErrorSectionNotFound = 0xE0000101;
constexpr SetupError kSetupErrorLineNotFound = 0xE0000102;
constexpr SetupError kSetupErrorNoSuchDevinst = 0xE000020B;
constexpr SetupError kSetupErrorInfInUseByDevices = 0xE000023D;

// The longest path, in wide characters with the terminating null, that the setup services accept.
constexpr std::uint32_t kSetupMaxPath = 260;

// INF styles; only the current style is supported.
constexpr std::uint32_t kInfStyleWin4 = 2;

// Flags of the device list request.
constexpr std::uint32_t kDeviceListPresent = 0x2;
constexpr std::uint32_t kDeviceListAllClasses = 0x4;

// Flags in a device's install parameters after a class-installer call.
constexpr std::uint32_t kDeviceInstallNeedRestart = 0x80;
constexpr std::uint32_t kDeviceInstallNeedReboot = 0x100;

// Scopes and state changes of the class-install parameters.
constexpr std::uint32_t kRemoveDeviceGlobal = 0x1;
constexpr std::uint32_t kPropertyChangeStateChange = 0x3;
constexpr std::uint32_t kPropertyChangeConfigSpecific = 0x2;

// Flag of the uninstall function: remove the package even while devices still use it.
constexpr std::uint32_t kUninstallForceDelete = 0x1;

// Flags of locating and re-enumerating a device node.
constexpr std::uint32_t kLocateDevNodeNormal = 0x0;
constexpr std::uint32_t kReenumerateNormal = 0x0;

struct InfHandle {
    std::uint64_t value = 0;
    bool IsValid() const { return value != 0; }
};

// A position in an open INF file: one line of one section.
struct InfContext {
    InfHandle inf;
    std::uint32_t section = 0;
    std::uint32_t line = 0;
    // The backend's own record of the line, kept exactly as its system returned it and handed back to it
    // unchanged; callers neither read nor write it.
    alignas(8) std::uint8_t system[32] = {};
};

// Head of the variable-length block that describes an open INF file. The backend fills the rest of
// the block (VersionData and beyond) in a layout of its own; callers only read InfStyle and InfCount
// and hand the whole block back to the per-file queries.
struct InfInformation {
    std::uint32_t InfStyle;
    std::uint32_t InfCount;
    std::uint8_t VersionData[4];
};
static_assert(sizeof(InfInformation) == 12, "the fixed head of the INF information block");

// The shipped name of an INF file that the system keeps under a name of its own.
// Size must hold sizeof(OriginalFileInfo) when the structure is passed in.
struct OriginalFileInfo {
    std::uint32_t Size;
    wchar_t OriginalInfName[kSetupMaxPath];
    wchar_t OriginalCatalogName[kSetupMaxPath];
};

struct DeviceListHandle {
    std::uint64_t value = 0;
    bool IsValid() const { return value != 0; }
};

// One member of a device list.
struct DeviceInfoData {
    std::uint32_t index = 0;
    std::uint32_t devInst = 0;
};

enum class DeviceProperty : std::uint32_t {
    HardwareIds = 0x1,
    CompatibleIds = 0x2,
};

enum class RegistryValueType : std::uint32_t {
    None = 0,
    String = 1,
    MultiString = 7,
};

enum class InstallFunction : std::uint32_t {
    Remove = 0x5,
    PropertyChange = 0x12,
};

// What the class installer is asked to do by the next CallClassInstaller on the same device.
// Remove uses scope and hardwareProfile; PropertyChange uses all three values.
struct ClassInstallParams {
    InstallFunction function = InstallFunction::Remove;
    std::uint32_t stateChange = 0;
    std::uint32_t scope = 0;
    std::uint32_t hardwareProfile = 0;
};

struct TokenHandle {
    std::uint64_t value = 0;
    bool IsValid() const { return value != 0; }
};

using DevNode = std::uint32_t;

} // namespace Platform
