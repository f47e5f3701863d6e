#pragma once
// The setup services of Windows: SetupAPI's INF functions and driver store (SetupGetInfFileListW,
// SetupOpenInfFileW, SetupGetInfInformationW, SetupQueryInf*, SetupCopyOEMInfW), the device installer
// (SetupDiGetClassDevsExW, SetupDiCallClassInstaller, ...), the configuration manager
// (CM_Get_Device_IDW, CM_Locate_DevNodeW, CM_Reenumerate_DevNode), the process token
// (TokenElevation), setupapi.dll loaded at run time for SetupUninstallOEMInfW, and OutputDebugStringA.
//
// Errors are the system's own numbers (GetLastError, or the configuration manager's result mapped to
// the nearest system error). Handles handed out are remembered, so that an unknown or closed handle is
// ignored or refused instead of reaching the system.
#include "platform/Setup.h"

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

namespace Platform::Windows {

// The system error that stands for a configuration-manager result (CR_...).
SetupError ConfigRetToError(std::uint32_t configRet);

class CWindowsSetup : public ISetup {
public:
    CWindowsSetup() = default;
    ~CWindowsSetup() override;
    CWindowsSetup(const CWindowsSetup&) = delete;
    CWindowsSetup& operator=(const CWindowsSetup&) = delete;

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

    void OutputDebugLine(const char* line) override;
    void BreakIntoDebugger() override;

private:
    // QueryInfVersionInformation where the system lacks the query (Wine): the [Version] line itself.
    static SetupError ReadVersionLine(const InfInformation& information, std::uint32_t index,
                                      const std::wstring& key, wchar_t* buffer, std::uint32_t capacity,
                                      std::uint32_t& required);

    // Open handles by kind; each is the system's handle value.
    class CHandleSet {
    public:
        void Add(std::uint64_t value);
        bool Contains(std::uint64_t value) const;
        bool Remove(std::uint64_t value);
        std::set<std::uint64_t> TakeAll();

    private:
        mutable std::mutex m_mutex;
        std::set<std::uint64_t> m_values;
    };

    CHandleSet m_infs;
    CHandleSet m_deviceLists;
    CHandleSet m_tokens;
};

} // namespace Platform::Windows
