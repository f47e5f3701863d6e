#pragma once
// Installing a driver package from an INF file, removing the maker's packages with their devices,
// and re-enumerating the devices of the system. These are the functions that libdrivertools
// exports by name; every one but RescanPlugAndPlayDevices and Dummy needs an elevated process.
#include "drivertools/DriverPackages.h"
#include "drivertools/Status.h"

#include <string>

namespace DriverTools {

// kStatusSuccess with elevated set, or kStatusFailure (logged).
Status IsElevated(bool& elevated);

// Removes the present devices named by the installed copies of a package: kStatusSuccess,
// kStatusRebootNeeded or the status of the failing step.
Status RemoveInstalledDevices(const DriverPackage& package);

Status InstallDriver(std::wstring infPath);
Status RemovePackage(const DriverPackage& package);
Status RemoveOrvaneWinUSB();
Status RemoveOrvaneUSB64();
Status RemoveOrvaneCD();
Status RescanPlugAndPlayDevices();
Status Dummy();

// What the carried driver installer does: InstallDriver, then a re-scan of the device tree whatever
// InstallDriver answered, because it removes the matching devices before it copies the package and only
// the re-scan makes the system find them again. InstallDriver's status, raised to kStatusRebootNeeded
// when it succeeded and the re-scan failed (the devices come back only with a restart or a replug).
Status InstallDriverAndRescan(const std::wstring& infPath);

} // namespace DriverTools
