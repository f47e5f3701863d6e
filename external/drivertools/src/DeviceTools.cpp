/*
 * Walks the present devices of all classes, compares the hardware and compatible IDs of each one
 * with a pattern and hands the matches to an action. ForEachMatchingDevice owns the device list
 * for one walk and passes the action the list, the device and a shared status that the actions
 * only raise. Removal and restart are the two actions here: both store install parameters for the
 * device, run the class installer with the same function and then look at the reboot flags.
 * MakerDeviceIds stands apart from the walk and narrows the IDs before callers act on them.
 */
#include "drivertools/DeviceTools.h"

#include "drivertools/DriverPackages.h"
#include "drivertools/Log.h"
#include "drivertools/SetupBackend.h"
#include "platform/SetupText.h"

#include <vector>

namespace DriverTools {

namespace {

// The first read of an ID list uses a buffer of this many bytes.
constexpr std::size_t kIdListBufferBytes = 8192;
// Instance IDs are read into a buffer of this many characters.
constexpr std::uint32_t kInstanceIdLength = 200;

// Destroys a device list on every path out of a walk.
class CDeviceList {
public:
    CDeviceList() = default;
    ~CDeviceList() {
        if (list_.IsValid()) {
            Setup().DestroyDeviceInfoList(list_);
        }
    }
    // A copy would destroy the same list a second time.
    CDeviceList(const CDeviceList&) = delete;
    CDeviceList& operator=(const CDeviceList&) = delete;
    // Returned by reference because GetClassDevs writes the new list into it, which puts the list
    // under the destructor's care at once.
    Platform::DeviceListHandle& Handle() { return list_; }

private:
    Platform::DeviceListHandle list_;
};

// A device's hardware or compatible IDs; any failure other than a too small buffer for a
// multi-string gives an empty list.
std::vector<std::wstring> ReadIdList(Platform::DeviceListHandle list, const Platform::DeviceInfoData& device,
                                     Platform::DeviceProperty property) {
    Platform::ISetup& setup = Setup();
    // Sizes in this function count characters, not bytes: 8192 bytes make 4096 elements where
    // wchar_t has two bytes and 2048 where it has four.
    std::vector<wchar_t> buffer(kIdListBufferBytes / sizeof(wchar_t), L'\0');
    // Another pass happens only with a strictly larger buffer. A list of 5000 characters fails
    // with 2048 elements and is read again with 5000; if it has grown in between, the loop goes
    // round once more.
    for (;;) {
        Platform::RegistryValueType type = Platform::RegistryValueType::None;
        std::uint32_t required = 0;
        const Platform::SetupError error = setup.GetDeviceRegistryProperty(
            list, device, property, type, buffer.data(), static_cast<std::uint32_t>(buffer.size()), required);
        if (error == Platform::kSetupOk) {
            if (type != Platform::RegistryValueType::MultiString) {
                return {};
            }
            return Platform::SetupSplitList(buffer.data(), buffer.size());
        }
        // A retry only helps when the reported size is larger than the buffer already was.
        if (error != Platform::kSetupErrorInsufficientBuffer ||
            type != Platform::RegistryValueType::MultiString || required <= buffer.size()) {
            return {};
        }
        buffer.assign(required, L'\0');
    }
}

// An empty list gives false, so a device whose IDs could not be read counts as not matching.
bool AnyMatches(const std::wstring& hardwareId, const std::vector<std::wstring>& ids) {
    for (const std::wstring& id : ids) {
        if (HardwareIdMatches(hardwareId, id)) {
            return true;
        }
    }
    return false;
}

// Meaningful only after the class installer has run for the device. Either flag is enough, and
// flags that cannot be read count as no reboot.
bool NeedsReboot(Platform::DeviceListHandle list, const Platform::DeviceInfoData& device) {
    std::uint32_t flags = 0;
    return Setup().GetDeviceInstallParams(list, device, flags) == Platform::kSetupOk &&
           (flags & (Platform::kDeviceInstallNeedReboot | Platform::kDeviceInstallNeedRestart)) != 0;
}

void RemoveAction(Platform::DeviceListHandle list, const Platform::DeviceInfoData& device, int& status) {
    Platform::ISetup& setup = Setup();
    wchar_t instance[kInstanceIdLength] = {};
    if (setup.GetDeviceInstanceId(list, device, instance, kInstanceIdLength) != Platform::kSetupOk ||
        setup.GetDeviceInfoListDetail(list) != Platform::kSetupOk) {
        Log("Unable to create device info list details");
        return;
    }
    // wcsnlen stops at the buffer's end, so an ID that fills all 200 characters without a
    // terminator is not read beyond it.
    const std::wstring instanceId(instance, wcsnlen(instance, kInstanceIdLength));
    Platform::ClassInstallParams params;
    params.function = Platform::InstallFunction::Remove;
    params.scope = Platform::kRemoveDeviceGlobal;
    params.hardwareProfile = 0;
    // The parameters must be stored first, because CallClassInstaller is given only the function,
    // the list and the device. The short circuit keeps the installer from running when storing
    // them failed.
    if (setup.SetClassInstallParams(list, device, params) != Platform::kSetupOk ||
        setup.CallClassInstaller(Platform::InstallFunction::Remove, list, device) != Platform::kSetupOk) {
        Log("%S: Failed\n", instanceId);
        RaiseStatus(status, static_cast<int>(kStatusFailure));
        return;
    }
    if (NeedsReboot(list, device)) {
        Log("%S: Reboot required\n", instanceId);
        RaiseStatus(status, static_cast<int>(kStatusRebootNeeded));
        return;
    }
    Log("%S: Success\n", instanceId);
}

} // namespace

// The prefix has 12 characters: "USB\", "VID_" and four digits. If the digits were 1234,
// "usb\vid_1234&pid_0001" would pass, "USB\VID_12345" would fail at the character after the prefix
// and "USB\VID_1234&PID_*" would fail for its wildcard. Order and duplicates are kept.
std::vector<std::wstring> MakerDeviceIds(const std::vector<std::wstring>& ids) {
    const std::wstring prefix = L"USB\\" + MakerVendorIdentifier();
    std::vector<std::wstring> ours;
    for (const std::wstring& id : ids) {
        // The size tests come first because they guard the index: an ID exactly as long as the
        // prefix has no character to check for '&'. Wildcards are refused because
        // HardwareIdMatches would treat a '*' as a pattern.
        bool maker = id.size() >= prefix.size() &&
                     (id.size() == prefix.size() || id[prefix.size()] == L'&') &&
                     id.find_first_of(L"*?") == std::wstring::npos;
        // Testing maker in the condition ends the loop at the first difference and skips it for an
        // ID shorter than the prefix, which would otherwise be read past its end.
        for (std::size_t i = 0; maker && i < prefix.size(); ++i) {
            maker = Platform::SetupFoldCase(id[i]) == Platform::SetupFoldCase(prefix[i]);
        }
        if (maker) {
            ours.push_back(id);
        } else {
            Log("Skipping device ID %S: not an exact ID of a %S device\n", id, prefix);
        }
    }
    return ours;
}

// The whole ID has to match, not just its start. With "A*BC" against "ABBC", the star first stands
// for nothing, "B" matches, then "C" meets the second "B"; the star takes over one character and
// "BC" matches the rest.
bool HardwareIdMatches(const std::wstring& hardwareId, const std::wstring& deviceId) {
    // Greedy matching with one remembered star: linear in practice and never exponential.
    std::size_t p = 0;
    std::size_t d = 0;
    std::size_t star = std::wstring::npos;
    std::size_t resume = 0;
    while (d < deviceId.size()) {
        // Tested before the plain comparison, so that a '*' in the device ID cannot use up the
        // pattern's star as an ordinary character.
        if (p < hardwareId.size() && hardwareId[p] == L'*') {
            star = p++;
            resume = d;
        } else if (p < hardwareId.size() &&
                   Platform::SetupFoldCase(hardwareId[p]) == Platform::SetupFoldCase(deviceId[d])) {
            ++p;
            ++d;
        } else if (star != std::wstring::npos) {
            // Going back to the latest star is enough: whatever an earlier star could take over,
            // the later one can take over as well.
            p = star + 1;
            d = ++resume;
        } else {
            return false;
        }
    }
    // Stars left at the end stand for nothing, so "AB*" matches "AB". Any other remainder means
    // that the device ID ended too early.
    while (p < hardwareId.size() && hardwareId[p] == L'*') {
        ++p;
    }
    return p == hardwareId.size();
}

// The return value tells only whether the list was obtained; what happened to the devices is in
// status, so callers have to look at both.
Status ForEachMatchingDevice(const std::wstring& hardwareId, const DeviceAction& action, int& status) {
    Platform::ISetup& setup = Setup();
    CDeviceList list;
    Platform::SetupError error =
        setup.GetClassDevs(Platform::kDeviceListPresent | Platform::kDeviceListAllClasses, list.Handle());
    if (error != Platform::kSetupOk || !list.Handle().IsValid()) {
        Log("Unable to get the list of present devices. Error %d\n", error);
        return kStatusDeviceListFailed;
    }
    error = setup.GetDeviceInfoListDetail(list.Handle());
    if (error != Platform::kSetupOk) {
        Log("Unable to get the details of the device list. Error %d\n", error);
        return kStatusDeviceListFailed;
    }
    Platform::DeviceInfoData device;
    for (std::uint32_t index = 0; setup.EnumDeviceInfo(list.Handle(), index, device) == Platform::kSetupOk;
         ++index) {
        // Compatible IDs are read only when the hardware IDs do not match, and the action runs at
        // most once for a device in a walk, even if several of its IDs match.
        if (AnyMatches(hardwareId,
                       ReadIdList(list.Handle(), device, Platform::DeviceProperty::HardwareIds)) ||
            AnyMatches(hardwareId,
                       ReadIdList(list.Handle(), device, Platform::DeviceProperty::CompatibleIds))) {
            action(list.Handle(), device, status);
        }
    }
    return kStatusSuccess;
}

// The walk's own status 2 is not passed on, since RaiseStatus compares numbers and 2 would rank
// below a reboot's 4; it becomes 6. When no device matches, the result is kStatusSuccess.
Status RemoveMatchingDevices(const std::wstring& hardwareId) {
    Log("Removing devices ('%S')\n", hardwareId);
    int status = static_cast<int>(kStatusSuccess);
    if (ForEachMatchingDevice(hardwareId, RemoveAction, status) != kStatusSuccess) {
        // Devices that could not even be listed were not removed.
        RaiseStatus(status, static_cast<int>(kStatusFailure));
    }
    return static_cast<Status>(status);
}

// status may already hold the outcome of earlier devices, so it is raised and not assigned: a 4
// stays 4 after a device that succeeds and becomes 6 after one that fails.
void PropertyChangeAction(Platform::DeviceListHandle list, const Platform::DeviceInfoData& device,
                          int& status) {
    Platform::ISetup& setup = Setup();
    Platform::ClassInstallParams params;
    params.function = Platform::InstallFunction::PropertyChange;
    params.stateChange = Platform::kPropertyChangeStateChange;
    params.scope = Platform::kPropertyChangeConfigSpecific;
    params.hardwareProfile = 0;
    if (setup.SetClassInstallParams(list, device, params) != Platform::kSetupOk ||
        setup.CallClassInstaller(Platform::InstallFunction::PropertyChange, list, device) !=
            Platform::kSetupOk) {
        Log("Error: Failed to invoke property change\n");
        RaiseStatus(status, static_cast<int>(kStatusFailure));
        return;
    }
    if (NeedsReboot(list, device)) {
        Log("Device needs to be rebooted\n");
        RaiseStatus(status, static_cast<int>(kStatusRebootNeeded));
        return;
    }
    Log("Device property change triggered\n");
}

} // namespace DriverTools
