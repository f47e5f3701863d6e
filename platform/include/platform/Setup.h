#pragma once
// The setup services that the driver tools are built on: INF files and the driver store, the
// device tree and its class installer, the configuration manager, the process token, the run-time
// loaded uninstall function and the debugger output.
//
// Every call is synchronous and runs on the caller's thread. A backend may be called from several
// threads, but the driver tools never do so concurrently. Calls that fill a caller's buffer follow
// one pattern: with buffer == nullptr (or capacity 0) they only report the required size; with a
// buffer they fail with kSetupErrorInsufficientBuffer and report the required size when the buffer
// is too small. Sizes count wide characters and include the terminating null.
//
// Installing a backend: a program creates one backend object at start (CLinuxSetup for the tool,
// CVirtualSetup for the demo and the tests), keeps it alive for as long as the driver tools may be
// called, and hands it to the driver tools (DriverTools::UseSetup in the core library, or the
// exported DriverToolsUseSetup of libdrivertools). Without that, the driver tools use a CLinuxSetup
// with its default folders.
#include "platform/SetupTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Platform {

// The uninstall function looked up in the loaded setup library.
// Arguments: the file name of an installed copy ("oem3.inf", no folder) and flags
// (kUninstallForceDelete). Returns kSetupOk or the reason of the failure.
using UninstallOemInfFunction =
    std::function<SetupError(const std::wstring& infFileName, std::uint32_t flags)>;

// A library of the setup services loaded at run time; released when the object is destroyed.
class ISetupLibrary {
public:
    virtual ~ISetupLibrary() = default;

    // Looks up the uninstall function by its exported name; an empty function when the library
    // does not have it.
    virtual UninstallOemInfFunction GetUninstallOemInf(const char* procName) = 0;
};

class ISetup {
public:
    virtual ~ISetup() = default;

    // ---- INF files and the driver store ------------------------------------------------------

    // Names of the INF files of the system's INF directory (no folder), each ended by a null,
    // the list ended by a further null. An empty directory gives an empty list: two nulls.
    virtual SetupError GetInfFileList(std::uint32_t infStyle, wchar_t* buffer, std::uint32_t capacity,
                                      std::uint32_t& required) = 0;

    // Opens and parses an INF file. A name without a folder is looked up in the INF directory,
    // any other path is taken as it stands (relative to the current folder). On failure inf is
    // left invalid and the error says why (file missing, syntax, not of the requested style).
    virtual SetupError OpenInfFile(const std::wstring& name, std::uint32_t infStyle, InfHandle& inf) = 0;

    // Releases a handle from OpenInfFile; an invalid or unknown handle is ignored.
    virtual void CloseInfFile(InfHandle inf) = 0;

    // Fills the information block of an open INF file: InfCount files, each with its original
    // name and the values of its [Version] section. size is in bytes, required reports bytes.
    virtual SetupError GetInfInformation(InfHandle inf, InfInformation* buffer, std::uint32_t size,
                                         std::uint32_t& required) = 0;

    // The shipped name of file `index` of an information block. info.Size must be
    // sizeof(OriginalFileInfo). A file that is not an installed copy reports its own name.
    virtual SetupError QueryInfOriginalFileInformation(const InfInformation& information, std::uint32_t index,
                                                       OriginalFileInfo& info) = 0;

    // The value of `key` in the [Version] section of file `index`: the fields after the key
    // joined by commas, strings substituted. kSetupErrorLineNotFound when the key is missing.
    virtual SetupError QueryInfVersionInformation(const InfInformation& information, std::uint32_t index,
                                                  const std::wstring& key, wchar_t* buffer,
                                                  std::uint32_t capacity, std::uint32_t& required) = 0;

    // Name of section `index`, in file order; kSetupErrorNoMoreItems past the last section.
    virtual SetupError EnumInfSections(InfHandle inf, std::uint32_t index, wchar_t* buffer,
                                       std::uint32_t capacity, std::uint32_t& required) = 0;

    // First line of a section (names compare without regard to case). kSetupErrorSectionNotFound
    // or kSetupErrorLineNotFound when the section is missing or has no line.
    virtual SetupError FindFirstLine(InfHandle inf, const std::wstring& section, InfContext& context) = 0;

    // The line after `current` in the same section; kSetupErrorLineNotFound after the last one.
    virtual SetupError FindNextLine(const InfContext& current, InfContext& next) = 0;

    // Text of a line: every field after its key, joined by commas, quotes removed and %strings%
    // substituted from [Strings].
    virtual SetupError GetLineText(const InfContext& context, wchar_t* buffer, std::uint32_t capacity,
                                   std::uint32_t& required) = 0;

    // Makes a path absolute without touching the file system. Returns the length without the null
    // when it fits into capacity, the needed capacity when it does not, and 0 on failure. filePart
    // points into buffer at the last path component, or is null when the path ends in a separator.
    virtual std::uint32_t GetFullPathName(const std::wstring& path, std::uint32_t capacity, wchar_t* buffer,
                                          wchar_t** filePart) = 0;

    // Copies an INF file into the INF directory under a name "oem<N>.inf" of the store's choosing
    // and remembers its original name. An identical copy already in the store is reused. destination
    // receives the full path of the copy, destinationFilePart points at its file name.
    virtual SetupError CopyOemInf(const std::wstring& sourcePath, std::uint32_t copyStyle,
                                  wchar_t* destination, std::uint32_t destinationCapacity,
                                  wchar_t** destinationFilePart) = 0;

    // Loads a library of the setup services by name; nullptr when it cannot be loaded.
    virtual std::unique_ptr<ISetupLibrary> LoadSetupLibrary(const std::wstring& name) = 0;

    // ---- Device tree and class installer --------------------------------------------------------

    // A list of the devices of the local machine (flags: kDeviceListPresent | kDeviceListAllClasses).
    virtual SetupError GetClassDevs(std::uint32_t flags, DeviceListHandle& list) = 0;

    // Checks the list and the machine it belongs to (always the local one).
    virtual SetupError GetDeviceInfoListDetail(DeviceListHandle list) = 0;

    // Member `index` of the list; kSetupErrorNoMoreItems past the last member.
    virtual SetupError EnumDeviceInfo(DeviceListHandle list, std::uint32_t index, DeviceInfoData& device) = 0;

    // A multi-string property of a device (each ID ended by a null, the list by a further null).
    // Unlike the other calls, a size query (no buffer) fails with kSetupErrorInsufficientBuffer;
    // type reports the value's type also then. A device without the property fails with
    // kSetupErrorInvalidData.
    virtual SetupError GetDeviceRegistryProperty(DeviceListHandle list, const DeviceInfoData& device,
                                                 DeviceProperty property, RegistryValueType& type,
                                                 wchar_t* buffer, std::uint32_t capacity,
                                                 std::uint32_t& required) = 0;

    // The device's instance ID, null-terminated, into a buffer of `capacity` wide characters.
    virtual SetupError GetDeviceInstanceId(DeviceListHandle list, const DeviceInfoData& device,
                                           wchar_t* buffer, std::uint32_t capacity) = 0;

    // Sets what the next CallClassInstaller on this device does.
    virtual SetupError SetClassInstallParams(DeviceListHandle list, const DeviceInfoData& device,
                                             const ClassInstallParams& params) = 0;

    // Runs the class installer with the parameters set before.
    virtual SetupError CallClassInstaller(InstallFunction function, DeviceListHandle list,
                                          const DeviceInfoData& device) = 0;

    // The device's install flags after the last class-installer call (kDeviceInstallNeedReboot,
    // kDeviceInstallNeedRestart).
    virtual SetupError GetDeviceInstallParams(DeviceListHandle list, const DeviceInfoData& device,
                                              std::uint32_t& flags) = 0;

    // Releases a list from GetClassDevs; an invalid or unknown handle is ignored.
    virtual void DestroyDeviceInfoList(DeviceListHandle list) = 0;

    // ---- Configuration manager ------------------------------------------------------------------

    virtual SetupError LocateRootDevNode(std::uint32_t flags, DevNode& root) = 0;

    // Asks the system to enumerate the devices below `node` again.
    virtual SetupError ReenumerateDevNode(DevNode node, std::uint32_t flags) = 0;

    // ---- Process -------------------------------------------------------------------------------

    virtual SetupError OpenProcessToken(TokenHandle& token) = 0;

    // elevation is non-zero when the process runs with the rights of an administrator.
    virtual SetupError GetTokenElevation(TokenHandle token, std::uint32_t& elevation) = 0;

    virtual void CloseToken(TokenHandle token) = 0;

    // ---- Debugger ------------------------------------------------------------------------------

    // Hands one formatted log line to the system's debug output.
    virtual void OutputDebugLine(const char* line) = 0;

    // Stops in the debugger when one is attached; otherwise does nothing.
    virtual void BreakIntoDebugger() = 0;
};

} // namespace Platform
