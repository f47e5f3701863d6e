#pragma once
// Walking the present devices of the system and acting on those that match a hardware ID.
#include "drivertools/Status.h"
#include "platform/SetupTypes.h"

#include <functional>
#include <string>
#include <vector>

namespace DriverTools {

// Called for each matching device; raises status as its outcome requires and never stops the walk.
using DeviceAction =
    std::function<void(Platform::DeviceListHandle list, const Platform::DeviceInfoData& device, int& status)>;

// Whether a device ID matches a hardware ID: case is ignored and a '*' in hardwareId matches any
// run of characters.
bool HardwareIdMatches(const std::wstring& hardwareId, const std::wstring& deviceId);

// The IDs of ids that name devices of the maker alone: "USB\\VID_" with the maker's vendor ID, then the
// end or '&', and no wildcard. Each other one (a pattern, another vendor's ID) is logged as skipped. Only
// these are acted on: a crafted INF must not make the tools remove or restart every USB device.
std::vector<std::wstring> MakerDeviceIds(const std::vector<std::wstring>& ids);

// Calls action for every present device whose hardware or compatible IDs match hardwareId.
// kStatusDeviceListFailed (logged) when the device list cannot be obtained, else kStatusSuccess.
Status ForEachMatchingDevice(const std::wstring& hardwareId, const DeviceAction& action, int& status);

// Removes every present device that matches hardwareId: kStatusSuccess, kStatusRebootNeeded or
// kStatusFailure, the most severe outcome of all devices.
Status RemoveMatchingDevices(const std::wstring& hardwareId);

// Restarts a device so that a newly added driver package applies to it.
void PropertyChangeAction(Platform::DeviceListHandle list, const Platform::DeviceInfoData& device,
                          int& status);

} // namespace DriverTools
