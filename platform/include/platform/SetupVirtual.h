#pragma once
// The setup services in memory, for tests and the demo: an INF directory and driver store, files
// elsewhere, a device tree with a class installer, the process's elevation, the run-time loaded
// uninstall function and the debugger output. Tests set each of them up, make any call fail on
// demand and inspect what the calls did. Not thread-safe: one thread sets up, calls and inspects.
#include "platform/Setup.h"
#include "platform/SetupInfTable.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Platform {

// Every call of the contract that can be made to fail.
enum class SetupCall {
    GetInfFileList,
    OpenInfFile,
    GetInfInformation,
    QueryInfOriginalFileInformation,
    QueryInfVersionInformation,
    EnumInfSections,
    FindFirstLine,
    FindNextLine,
    GetLineText,
    GetFullPathName,
    CopyOemInf,
    LoadSetupLibrary,
    UninstallOemInf,
    GetClassDevs,
    GetDeviceInfoListDetail,
    EnumDeviceInfo,
    GetDeviceRegistryProperty,
    GetDeviceInstanceId,
    SetClassInstallParams,
    CallClassInstaller,
    GetDeviceInstallParams,
    LocateRootDevNode,
    ReenumerateDevNode,
    OpenProcessToken,
    GetTokenElevation,
};

struct VirtualDevice {
    std::wstring instanceId;
    std::vector<std::wstring> hardwareIds;
    std::vector<std::wstring> compatibleIds;
    bool present = true;
    // Still on the bus: a removed device comes back when the device tree is enumerated again.
    bool plugged = true;
    // What the class installer answers and which install flags it leaves (kDeviceInstallNeedReboot,
    // kDeviceInstallNeedRestart). A removed device leaves the tree unless its removal needs a reboot.
    SetupError removeError = kSetupOk;
    std::uint32_t removeFlags = 0;
    SetupError propertyChangeError = kSetupOk;
    std::uint32_t propertyChangeFlags = 0;
    // What happened to it.
    unsigned removals = 0;
    unsigned propertyChanges = 0;
    ClassInstallParams lastParams;
};

class CVirtualSetup : public ISetup {
public:
    static constexpr const wchar_t* kInfDirectory = L"/virtual/inf";
    static constexpr const wchar_t* kSetupLibraryName = L"setupapi.dll";
    static constexpr const char* kUninstallProcName = "SetupUninstallOEMInfW";

    // ---- set-up and inspection ----
    // A file in the INF directory; originalName empty for a file that is not an installed copy.
    void AddInf(const std::wstring& name, const std::string& content, const std::wstring& originalName = {});
    // A file anywhere else, by absolute path.
    void AddFile(const std::wstring& path, const std::string& content);
    std::vector<std::wstring> InfNames() const;
    bool HasInf(const std::wstring& name) const;
    std::wstring OriginalNameOf(const std::wstring& name) const;
    std::string InfContent(const std::wstring& name) const;
    void SetInfInUse(const std::wstring& name, bool inUse);
    void SetCurrentFolder(const std::wstring& folder) { currentFolder_ = folder; }

    std::size_t AddDevice(VirtualDevice device);
    VirtualDevice& Device(std::size_t index) { return devices_.at(index); }
    std::size_t DeviceCount() const { return devices_.size(); }

    void SetElevated(bool elevated) { elevated_ = elevated; }
    void SetSetupLibrary(bool libraryPresent, bool functionPresent);

    // Makes `times` calls of `call` fail with `error`, after `after` calls that succeed.
    void Fail(SetupCall call, SetupError error, unsigned after = 0, unsigned times = 1);
    unsigned Calls(SetupCall call) const;
    // Every call of the contract that can be made to fail, in call order.
    const std::vector<SetupCall>& CallOrder() const { return callOrder_; }

    // Every name or path passed to OpenInfFile, in call order.
    const std::vector<std::wstring>& OpenedInfs() const { return openedInfs_; }
    const std::vector<std::string>& DebugLines() const { return debugLines_; }
    unsigned DebugBreaks() const { return debugBreaks_; }
    unsigned Reenumerations() const { return reenumerations_; }
    std::size_t OpenInfHandles() const { return infTable_.OpenCount(); }
    std::size_t OpenDeviceLists() const { return deviceLists_.size(); }
    std::size_t OpenTokens() const { return openTokens_; }
    std::size_t LoadedLibraries() const { return loadedLibraries_; }

    // ---- ISetup ----
    SetupError GetInfFileList(std::uint32_t infStyle, wchar_t* buffer, std::uint32_t capacity,
                              std::uint32_t& required) override;
    SetupError OpenInfFile(const std::wstring& name, std::uint32_t infStyle, InfHandle& inf) override;
    void CloseInfFile(InfHandle inf) override;
    SetupError GetInfInformation(InfHandle inf, InfInformation* buffer, std::uint32_t size,
                                 std::uint32_t& required) override;
    SetupError QueryInfOriginalFileInformation(const InfInformation& information, std::uint32_t index,
                                               OriginalFileInfo& info) override;
    SetupError QueryInfVersionInformation(const InfInformation& information, std::uint32_t index,
                                          const std::wstring& key, wchar_t* buffer, std::uint32_t capacity,
                                          std::uint32_t& required) override;
    SetupError EnumInfSections(InfHandle inf, std::uint32_t index, wchar_t* buffer, std::uint32_t capacity,
                               std::uint32_t& required) override;
    SetupError FindFirstLine(InfHandle inf, const std::wstring& section, InfContext& context) override;
    SetupError FindNextLine(const InfContext& current, InfContext& next) override;
    SetupError GetLineText(const InfContext& context, wchar_t* buffer, std::uint32_t capacity,
                           std::uint32_t& required) override;
    std::uint32_t GetFullPathName(const std::wstring& path, std::uint32_t capacity, wchar_t* buffer,
                                  wchar_t** filePart) override;
    SetupError CopyOemInf(const std::wstring& sourcePath, std::uint32_t copyStyle, wchar_t* destination,
                          std::uint32_t destinationCapacity, wchar_t** destinationFilePart) override;
    std::unique_ptr<ISetupLibrary> LoadSetupLibrary(const std::wstring& name) override;

    SetupError GetClassDevs(std::uint32_t flags, DeviceListHandle& list) override;
    SetupError GetDeviceInfoListDetail(DeviceListHandle list) override;
    SetupError EnumDeviceInfo(DeviceListHandle list, std::uint32_t index, DeviceInfoData& device) override;
    SetupError GetDeviceRegistryProperty(DeviceListHandle list, const DeviceInfoData& device,
                                         DeviceProperty property, RegistryValueType& type, wchar_t* buffer,
                                         std::uint32_t capacity, std::uint32_t& required) override;
    SetupError GetDeviceInstanceId(DeviceListHandle list, const DeviceInfoData& device, wchar_t* buffer,
                                   std::uint32_t capacity) override;
    SetupError SetClassInstallParams(DeviceListHandle list, const DeviceInfoData& device,
                                     const ClassInstallParams& params) override;
    SetupError CallClassInstaller(InstallFunction function, DeviceListHandle list,
                                  const DeviceInfoData& device) override;
    SetupError GetDeviceInstallParams(DeviceListHandle list, const DeviceInfoData& device,
                                      std::uint32_t& flags) override;
    void DestroyDeviceInfoList(DeviceListHandle list) override;

    SetupError LocateRootDevNode(std::uint32_t flags, DevNode& root) override;
    SetupError ReenumerateDevNode(DevNode node, std::uint32_t flags) override;

    SetupError OpenProcessToken(TokenHandle& token) override;
    SetupError GetTokenElevation(TokenHandle token, std::uint32_t& elevation) override;
    void CloseToken(TokenHandle token) override;

    void OutputDebugLine(const char* line) override { debugLines_.emplace_back(line); }
    void BreakIntoDebugger() override { ++debugBreaks_; }

private:
    struct StoredFile {
        std::wstring name;
        std::string content;
        std::wstring originalName;
        bool inUse = false;
    };
    struct PendingFailure {
        SetupCall call;
        SetupError error;
        unsigned after;
        unsigned times;
    };
    struct DeviceList {
        std::vector<std::size_t> members; // positions in devices_
        std::map<std::size_t, ClassInstallParams> params;
        std::map<std::size_t, std::uint32_t> installFlags;
    };
    class CLibrary;
    friend class CLibrary;

    SetupError Check(SetupCall call);
    SetupError UninstallOemInf(const std::wstring& name, std::uint32_t flags);
    const StoredFile* FindInf(const std::wstring& name) const;
    // The device behind a member of a list; nullptr when the list or member is unknown.
    VirtualDevice* Member(DeviceListHandle list, const DeviceInfoData& device, DeviceList** owner = nullptr);

    std::map<std::wstring, StoredFile> infDirectory_; // lower-case name -> file
    std::map<std::wstring, std::string> otherFiles_;  // absolute path -> content
    std::wstring currentFolder_ = L"/virtual/work";
    std::vector<VirtualDevice> devices_;
    std::map<std::uint64_t, DeviceList> deviceLists_;
    std::uint64_t nextHandle_ = 1;
    CInfHandleTable infTable_;
    bool elevated_ = true;
    bool libraryPresent_ = true;
    bool functionPresent_ = true;
    std::size_t loadedLibraries_ = 0;
    std::size_t openTokens_ = 0;
    std::vector<PendingFailure> failures_;
    std::map<SetupCall, unsigned> calls_;
    std::vector<SetupCall> callOrder_;
    std::vector<std::wstring> openedInfs_;
    std::vector<std::string> debugLines_;
    unsigned debugBreaks_ = 0;
    unsigned reenumerations_ = 0;
};

} // namespace Platform
