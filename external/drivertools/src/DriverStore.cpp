/*
 * Adds INF files to the driver store and takes them out again. Adding copies the INF through the
 * setup backend. Removing a package lists the INFs and scans them with InfLineFinder, whose
 * UninstallInf action calls back into UninstallOemInf here when a line holds the package
 * identifier. The outcome of that removal travels back through the status reference and the result
 * of Scan.
 */
#include "drivertools/DriverStore.h"

#include "drivertools/InfLineFinder.h"
#include "drivertools/InfReader.h"
#include "drivertools/Log.h"
#include "drivertools/SetupBackend.h"

#include <cwchar>
#include <vector>

namespace DriverTools {

namespace {

constexpr const wchar_t* kSetupLibraryName = L"setupapi.dll";
constexpr const char* kUninstallProcName = "SetupUninstallOEMInfW";

} // namespace

Status AddInfToStore(const std::wstring& infPath) {
    Platform::ISetup& setup = Setup();
    Log("AddInfPath %S\n", infPath);
    wchar_t fullPath[Platform::kSetupMaxPath] = {};
    const std::uint32_t length = setup.GetFullPathName(infPath, Platform::kSetupMaxPath, fullPath, nullptr);
    // Zero means failure, and a length of the buffer size or more means the path did not fit, so
    // fullPath is unusable in both cases.
    if (length == 0 || length >= Platform::kSetupMaxPath) {
        Log("Unable to create path from %S", infPath);
        return kStatusFailure;
    }
    wchar_t destination[Platform::kSetupMaxPath] = {};
    wchar_t* destinationName = nullptr;
    if (setup.CopyOemInf(fullPath, 0, destination, Platform::kSetupMaxPath, &destinationName) !=
            Platform::kSetupOk ||
        destinationName == nullptr) {
        Log("Failed to add INF %S\n", fullPath);
        return kStatusFailure;
    }
    Log("Added %S\n", destinationName);
    return kStatusSuccess;
}

// Failures are merged into status and success leaves it alone, so a failure recorded earlier is
// not wiped out.
void UninstallOemInf(const std::wstring& infName, int& status) {
    Platform::ISetup& setup = Setup();
    Log("Removing '%S' from PnP repository...\n", infName);
    wchar_t fullPath[Platform::kSetupMaxPath] = {};
    wchar_t* filePart = nullptr;
    const std::uint32_t length = setup.GetFullPathName(infName, Platform::kSetupMaxPath, fullPath, &filePart);
    // filePart points at the last component inside fullPath. It is what the uninstall function
    // receives, so a path without a file name is refused.
    if (length == 0 || length >= Platform::kSetupMaxPath || filePart == nullptr) {
        Log("Unable to create path from %S", infName);
        RaiseStatus(status, static_cast<int>(kStatusFailure));
        return;
    }
    // The library object has to outlive the call to uninstall below, as the function lives in the
    // loaded module.
    const std::unique_ptr<Platform::ISetupLibrary> library = setup.LoadSetupLibrary(kSetupLibraryName);
    const Platform::UninstallOemInfFunction uninstall =
        library ? library->GetUninstallOemInf(kUninstallProcName) : Platform::UninstallOemInfFunction{};
    if (!uninstall) {
        // Without the function nothing was removed, so the caller must not hear of success.
        Log("Unable to load %s from %S\n", kUninstallProcName, kSetupLibraryName);
        RaiseStatus(status, static_cast<int>(kStatusFailure));
        return;
    }
    const Platform::SetupError error = uninstall(filePart, Platform::kUninstallForceDelete);
    if (error == Platform::kSetupOk) {
        Log("Successfully removed driver %S\n", fullPath);
        return;
    }
    if (error == Platform::kSetupErrorAccessDenied) {
        Log("Error: Failed to remove %S. Access denied\n", fullPath);
    } else {
        Log("Error: Failed to remove %S. Failcode %d\n", fullPath, error);
    }
    RaiseStatus(status, static_cast<int>(kStatusFailure));
}

// Stops at the first INF that fails to scan or uninstall; those removed before it stay removed.
Status UninstallPackageInfs(const std::wstring& identifier) {
    std::vector<std::wstring> names;
    if (ListInfFiles(names) != kStatusSuccess) {
        return kStatusFailure;
    }
    for (const std::wstring& name : names) {
        // No output list is needed for UninstallInf. Scan stops at the first matching line, so an
        // INF with several matches is uninstalled once, and names without "oem" are passed over.
        InfLineFinder finder(nullptr, identifier, false, false, InfLineFinder::UninstallInf);
        if (const Status status = finder.Scan(name); status != kStatusSuccess) {
            return status;
        }
    }
    return kStatusSuccess;
}

} // namespace DriverTools
