// Orvane USB Driver Setup for the Velmar Kesto 4 on Windows: installs the driver package it carries
// (the WinUSB INF file for the instrument's vendor and product ids, and the maker's signed catalog when
// one is carried) through the driver tools' InstallDriver. The tool runs it elevated; its exit code is
// InstallDriver's status (0, 4 or 6).
//
// The package is written into a new private folder of the temporary folder first, as files that did not
// exist before and are kept open against writers, then left to administrators alone, so that no other
// process can swap what the elevated installer hands to the system.
#include "drivertools/DriverInstall.h"
#include "drivertools/SetupBackend.h"
#include "drivertools/Status.h"

#include "platform/windows/DllSearch.h"
#include "platform/windows/WindowsDesktop.h"
#include "platform/windows/WindowsSetup.h"

#include <windows.h>

#include <string>
#include <vector>

// The contract's member of that name, not the system's macro.
#undef GetTempPath

namespace {

constexpr const char* kPackageType = "DRIVER";
struct PackageFile {
    const char* resource;
    const char* fileName;
    bool required;
};
// The catalog is the maker's to supply: without it, 64-bit Windows refuses the package.
constexpr PackageFile kPackageFiles[] = {{"INF", "orvanewinusb.inf", true},
                                         {"CAT", "orvanewinusb.cat", false}};

std::wstring Wide(const std::string& text) {
    const int needed =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(needed > 0 ? needed : 0), L'\0');
    if (needed > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), needed);
    }
    return wide;
}

} // namespace

int main() {
    Platform::Windows::LoadLibrariesFromSystemFolderOnly();
    Platform::Windows::CModuleResources resources;
    Platform::Windows::CTempFolder temp;
    std::string tempPath;
    std::string folder;
    if (!temp.GetTempPath(MAX_PATH, tempPath) || !temp.CreatePrivateFolder(tempPath, folder)) {
        return static_cast<int>(DriverTools::kStatusFailure);
    }
    std::vector<std::string> written;
    bool ok = true;
    for (const PackageFile& file : kPackageFiles) {
        Platform::ResourceData data;
        if (!resources.Find(kPackageType, file.resource, data)) {
            ok = ok && !file.required;
            continue;
        }
        const std::string path = folder + file.fileName;
        if (!temp.WriteNewFile(path, data.data, data.size)) {
            ok = false;
            break;
        }
        written.push_back(path);
    }
    // From before the device IDs are read until the package is in the store, only administrators can
    // change what the system is handed.
    ok = ok && Platform::Windows::CTempFolder::RestrictToAdministrators(folder, written);
    DriverTools::Status status = DriverTools::kStatusFailure;
    if (ok) {
        Platform::Windows::CWindowsSetup setup;
        DriverTools::CSetupScope scope(setup);
        status = DriverTools::InstallDriverAndRescan(Wide(written.front()));
    }
    for (const std::string& path : written) {
        temp.Release(path);
        DeleteFileW(Wide(path).c_str());
    }
    RemoveDirectoryW(Wide(folder).c_str());
    return static_cast<int>(status);
}
