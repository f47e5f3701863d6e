#pragma once
// The driver version check: is the installed copy of a package older than the packaged date?
#include "drivertools/DriverDate.h"
#include "drivertools/DriverPackages.h"
#include "drivertools/Status.h"

#include <string>

namespace DriverTools {

// kStatusDriverOlder when the newest installed copy is older than packagedDate or there is none,
// kStatusDriverCurrent when it is as new or newer, otherwise the status of the failing step.
Status VersionCheck(const DriverPackage& package, const std::wstring& packagedDate);

// Logs both dates and compares them; kStatusFailure when packagedDate does not parse.
Status CompareDriverDates(const std::wstring& infName, const std::wstring& packagedDate,
                          const DriverDate& installed);

Status OrvaneWinUSBVersionCheck(std::wstring packagedDate);
Status OrvaneUSB64VersionCheck(std::wstring packagedDate);
Status OrvaneCDVersionCheck(std::wstring packagedDate);

} // namespace DriverTools
