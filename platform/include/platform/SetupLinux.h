#pragma once
// The setup services of this system.
//
// INF directory and driver store: one folder owned by root (by default /var/lib/velmar-drivers/inf).
// An installed copy is stored as oem<N>.inf with its original file name, in UTF-8 and alone on its
// line, in oem<N>.origin beside it; every *.inf of the folder is listed. A folder that does not
// exist yet is an empty store (nothing has been installed); a folder that cannot be read is a
// failure. The folder is created when the first copy is stored.
//
// Devices: the USB devices under <sysfs>/bus/usb/devices. Their hardware IDs are
// USB\VID_xxxx&PID_yyyy&REV_zzzz and USB\VID_xxxx&PID_yyyy, their compatible IDs
// USB\Class_cc&SubClass_ss&Prot_pp, USB\Class_cc&SubClass_ss and USB\Class_cc, built from the
// attributes idVendor, idProduct, bcdDevice, bDeviceClass, bDeviceSubClass and bDeviceProtocol. A
// device whose attributes are missing or malformed has no IDs, so nothing matches it. Removal
// unbinds the device from its driver; once the driver store has changed (a copy stored or removed)
// every device removed so far is bound again through the kernel's driver probe, so that it comes back
// under the rules now in force. A property change sends the device a "change" uevent so that udev
// applies its rules again; neither ever asks for a reboot. Re-enumeration runs
// `udevadm trigger --subsystem-match=usb --action=change`, started by argv.
//
// The carried installer writes a udev rule beside the copy of its package; removing that copy also
// removes the rule (only the one in the administrator's rules folder, never one that a package ships)
// and has udev reload its rules.
//
// Elevation is an effective user id of 0. The uninstall function is built in, so loading it only
// checks the library's name. Debugger output goes to the system log at debug priority, so it never
// repeats the lines that the driver tools also write to standard output.
#include "platform/Setup.h"
#include "platform/SetupInfTable.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Platform {

struct LinuxSetupPaths {
    std::string infDirectory = "/var/lib/velmar-drivers/inf";
    std::string sysfsRoot = "/sys";
    std::string udevadm = "/bin/udevadm";
    // The udev rule that the carried installer writes for the package of this original INF name.
    std::string installerRule = "/etc/udev/rules.d/70-velmar-kesto4.rules";
    std::wstring installerRulePackage = L"orvanewinusb.inf";
};

class CLinuxSetup : public ISetup {
public:
    // Largest INF file that is read; INF files are a few kilobytes.
    static constexpr std::uint64_t kMaxInfFileSize = std::uint64_t{16} << 20;
    // Largest sysfs attribute that is read.
    static constexpr std::size_t kMaxAttributeSize = 4096;

    explicit CLinuxSetup(LinuxSetupPaths paths = LinuxSetupPaths{});

    const LinuxSetupPaths& Paths() const { return paths_; }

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

    // Removes an installed copy from the store (the function behind LoadSetupLibrary).
    SetupError UninstallOemInf(const std::wstring& name, std::uint32_t flags);

private:
    struct UsbDevice {
        std::string sysName;
        std::wstring instanceId;
        std::vector<std::wstring> hardwareIds;
        std::vector<std::wstring> compatibleIds;
        SetupError attributeError = kSetupOk; // why the IDs could not be built
    };
    struct DeviceList {
        std::vector<UsbDevice> members;
        std::map<std::uint32_t, ClassInstallParams> params;
    };

    std::string DevicesFolder() const;
    SetupError CurrentFolder(std::wstring& folder) const;
    bool InStore(const std::wstring& fullPath) const;
    SetupError ReadOriginalName(const std::wstring& fileName, std::wstring& originalName) const;
    SetupError StoreCopy(const std::string& content, const std::wstring& originalName, std::wstring& name);
    UsbDevice ReadDevice(const std::string& sysName) const;
    const UsbDevice* Member(DeviceListHandle list, const DeviceInfoData& device,
                            DeviceList** owner = nullptr);
    // Binds every device removed since the last call again (the driver store has changed).
    void ProbeRemovedDevices();
    SetupError RunUdevadm(std::vector<std::string> arguments) const;

    LinuxSetupPaths paths_;
    std::wstring infDirectory_; // the INF directory as a normalised wide path
    CInfHandleTable infTable_;
    std::mutex deviceMutex_;
    std::map<std::uint64_t, DeviceList> deviceLists_;
    std::uint64_t nextList_ = 1;
    std::vector<std::string> removedDevices_; // sysfs names of the devices unbound by removal
};

} // namespace Platform
