#pragma once
// Adding INF files to the driver store and removing installed copies from it.
#include "drivertools/Status.h"

#include <string>

namespace DriverTools {

// Copies an INF file into the INF directory; the copy gets a name of the store's choosing.
Status AddInfToStore(const std::wstring& infPath);

// Removes an installed copy (forced, even while devices use it); raises status to kStatusFailure
// when that fails. Also the UninstallInf action of InfLineFinder.
void UninstallOemInf(const std::wstring& infName, int& status);

// Removes every installed copy (oem file) whose lines contain identifier; stops at the first
// copy whose removal fails.
Status UninstallPackageInfs(const std::wstring& identifier);

} // namespace DriverTools
