/*
 * Decides whether a package's installed driver is earlier than a packaged date given as text.
 * VersionCheck finds the installed copies, passes one date variable through them and hands it to
 * CompareDriverDates, while the wrappers at the end only choose the package.
 */
#include "drivertools/VersionCheck.h"

#include "drivertools/InfReader.h"
#include "drivertools/Log.h"

#include <vector>

namespace DriverTools {

Status VersionCheck(const DriverPackage& package, const std::wstring& packagedDate) {
    std::vector<std::wstring> copies;
    if (const Status status = FindInstalledCopies(package, copies); status != kStatusSuccess) {
        Log("Unable to get device IDs from INF file\n");
        return status;
    }
    // With no copies found, this initial value goes into the comparison unchanged.
    DriverDate installed = kNoDriverDate;
    for (const std::wstring& copy : copies) {
        // The first copy that fails ends the check with its own status, and nothing is compared.
        if (const Status status = GetDriverDate(copy, installed); status != kStatusSuccess) {
            return status;
        }
    }
    return CompareDriverDates(package.infName, packagedDate, installed);
}

Status CompareDriverDates(const std::wstring& infName, const std::wstring& packagedDate,
                          const DriverDate& installed) {
    DriverDate packaged;
    // Any parse failure becomes kStatusFailure, whatever status the parser gave, before the log
    // line.
    if (ParseDriverDate(packagedDate, packaged) != kStatusSuccess) {
        return kStatusFailure;
    }
    Log("Installed version of %S: %s, Packaged version: %s\n", infName, FormatDriverDate(installed),
        FormatDriverDate(packaged));
    return IsEarlier(installed, packaged) ? kStatusDriverOlder : kStatusDriverCurrent;
}

Status OrvaneWinUSBVersionCheck(std::wstring packagedDate) {
    return VersionCheck(kPackageWinUSB, packagedDate);
}

Status OrvaneUSB64VersionCheck(std::wstring packagedDate) {
    return VersionCheck(kPackageUSB64, packagedDate);
}

Status OrvaneCDVersionCheck(std::wstring packagedDate) {
    return VersionCheck(kPackageCD, packagedDate);
}

} // namespace DriverTools
