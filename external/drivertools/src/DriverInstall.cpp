/*
 * Joins INF reading, the device walk and the driver store into the install and remove sequences.
 * Both check elevation first, collect device IDs from INF lines, narrow them with MakerDeviceIds
 * and remove the devices before they change the store; installing then restarts the matching
 * devices. Outcomes of single devices are gathered with RaiseStatus so that the most severe one
 * wins, while a step that the next ones depend on returns its status at once. The re-scan is a
 * sequence of its own, which InstallDriverAndRescan adds to an install.
 */
#include "drivertools/DriverInstall.h"

#include "drivertools/DeviceTools.h"
#include "drivertools/DriverStore.h"
#include "drivertools/InfLineFinder.h"
#include "drivertools/InfReader.h"
#include "drivertools/Log.h"
#include "drivertools/SetupBackend.h"

#include <set>
#include <vector>

namespace DriverTools {

namespace {

// Closes the process token on every path out of IsElevated.
class CToken {
public:
    CToken() = default;
    ~CToken() {
        if (token_.IsValid()) {
            Setup().CloseToken(token_);
        }
    }
    CToken(const CToken&) = delete;
    CToken& operator=(const CToken&) = delete;
    Platform::TokenHandle& Handle() { return token_; }

private:
    Platform::TokenHandle token_;
};

// Folds two cases into false: the token could not be queried, or the process is not elevated.
// IsElevated has logged either one, so callers return kStatusFailure without a line of their own.
bool RunsElevated() {
    bool elevated = false;
    return IsElevated(elevated) == kStatusSuccess && elevated;
}

} // namespace

// kStatusSuccess means only that the question was answered; a process without elevation gets it
// too, so callers must test elevated as well. Clearing elevated first keeps an old true from
// surviving a failure.
Status IsElevated(bool& elevated) {
    elevated = false;
    Platform::ISetup& setup = Setup();
    CToken token;
    Platform::SetupError error = setup.OpenProcessToken(token.Handle());
    if (error != Platform::kSetupOk) {
        Log("Failed to get Process Token. Error %d\n", error);
        return kStatusFailure;
    }
    std::uint32_t elevation = 0;
    error = setup.GetTokenElevation(token.Handle(), elevation);
    if (error != Platform::kSetupOk) {
        Log("Failed to get Token Information. Error %d\n", error);
        return kStatusFailure;
    }
    elevated = elevation != 0;
    if (!elevated) {
        Log("Process is not elevated to administrator, which is required for this function. Aborting\n");
    }
    return kStatusSuccess;
}

Status InstallDriver(std::wstring infPath) {
    if (!RunsElevated()) {
        return kStatusFailure;
    }
    std::vector<std::wstring> found;
    // The file to install need not have "oem" in its name, so allInfs is true. From a text such as
    // "Install,USB\VID_1234&PID_0001" the finder keeps the part after the last comma. The search
    // text fits other vendors too; MakerDeviceIds narrows the result.
    InfLineFinder finder(&found, L"USB\\VID", true, true, InfLineFinder::CollectLastField);
    if (const Status status = finder.Scan(infPath); status != kStatusSuccess) {
        Log("Unable to get device IDs from INF file");
        return status;
    }
    // Devices are removed before the package is checked by the system: only the maker's own are touched.
    const std::vector<std::wstring> ids = MakerDeviceIds(found);
    for (const std::wstring& id : ids) {
        RemoveMatchingDevices(id);
    }
    if (const Status status = AddInfToStore(infPath); status != kStatusSuccess) {
        Log("Unable to add INF");
        return status;
    }
    int status = static_cast<int>(kStatusSuccess);
    for (const std::wstring& id : ids) {
        Log("Checking for device with ID %S\n", id);
        // The action has already put the device outcomes into status; only a walk without a device
        // list is added here, as 6 instead of its own 2. The loop goes on, so the remaining IDs
        // still get their restart.
        if (ForEachMatchingDevice(id, PropertyChangeAction, status) != kStatusSuccess) {
            RaiseStatus(status, static_cast<int>(kStatusFailure));
        }
    }
    return static_cast<Status>(status);
}

// The IDs of all copies are gathered before the first removal, so a copy that cannot be read ends
// the method with no device touched. Without installed copies there is nothing to remove and the
// result is kStatusSuccess.
Status RemoveInstalledDevices(const DriverPackage& package) {
    std::vector<std::wstring> copies;
    if (const Status status = FindInstalledCopies(package, copies); status != kStatusSuccess) {
        Log("Unable to get device IDs from INF file\n");
        return status;
    }
    std::vector<std::wstring> ids;
    for (const std::wstring& copy : copies) {
        Log("Found driver content %S in path %S\n", package.infName, copy);
        // allInfs can be false here because FindInstalledCopies yields oem files only.
        InfLineFinder finder(&ids, MakerVendorIdentifier(), true, false, InfLineFinder::CollectLastField);
        // A copy whose IDs cannot be read leaves its devices unknown: stop rather than let a later
        // copy's success hide it.
        if (const Status status = finder.Scan(copy); status != kStatusSuccess) {
            Log("Unable to retreive device IDs from INF files\n");
            return status;
        }
    }
    const std::vector<std::wstring> ours = MakerDeviceIds(ids);
    // Several copies of a package can name the same devices: two copies with the same two IDs give
    // four entries but only two walks. IDs that differ just in case stay separate, which costs an
    // extra walk.
    const std::set<std::wstring> unique(ours.begin(), ours.end());
    int status = static_cast<int>(kStatusSuccess);
    for (const std::wstring& id : unique) {
        RaiseStatus(status, static_cast<int>(RemoveMatchingDevices(id)));
    }
    if (!unique.empty() && status != static_cast<int>(kStatusSuccess)) {
        Log("Unable to remove devices\n");
    }
    return static_cast<Status>(status);
}

Status RemovePackage(const DriverPackage& package) {
    if (!RunsElevated()) {
        return kStatusFailure;
    }
    // Devices go first because their IDs are read from the installed INF copies, which
    // UninstallPackageInfs deletes.
    const Status removed = RemoveInstalledDevices(package);
    // A reboot still to come does not keep the package in the store.
    if (removed != kStatusSuccess && removed != kStatusRebootNeeded) {
        return removed;
    }
    // Starting from the removal's status keeps a pending reboot: 4 stays 4 when the uninstall
    // succeeds and becomes 6 when it fails.
    int status = static_cast<int>(removed);
    RaiseStatus(status, static_cast<int>(UninstallPackageInfs(package.identifier)));
    return static_cast<Status>(status);
}

Status RemoveOrvaneWinUSB() {
    return RemovePackage(kPackageWinUSB);
}

Status RemoveOrvaneUSB64() {
    return RemovePackage(kPackageUSB64);
}

Status RemoveOrvaneCD() {
    return RemovePackage(kPackageCD);
}

Status RescanPlugAndPlayDevices() {
    Platform::ISetup& setup = Setup();
    Log("Rescanning PnP devices...\n");
    Platform::DevNode root = 0;
    Platform::SetupError error = setup.LocateRootDevNode(Platform::kLocateDevNodeNormal, root);
    if (error != Platform::kSetupOk) {
        Log("Unable to locate the root device node. Error %d\n", error);
        return kStatusDeviceListFailed;
    }
    // Starting at the root node makes the request cover the whole device tree.
    error = setup.ReenumerateDevNode(root, Platform::kReenumerateNormal);
    if (error != Platform::kSetupOk) {
        Log("Unable to enumerate the devices again. Error %d\n", error);
        return kStatusDeviceListFailed;
    }
    return kStatusSuccess;
}

Status Dummy() {
    return kStatusDummy;
}

// The re-scan also runs when InstallDriver gave up early. Its own 2 is not passed on: a failed
// re-scan turns 0 into 4 and leaves 6 as it is.
Status InstallDriverAndRescan(const std::wstring& infPath) {
    int status = static_cast<int>(InstallDriver(infPath));
    if (RescanPlugAndPlayDevices() != kStatusSuccess) {
        RaiseStatus(status, static_cast<int>(kStatusRebootNeeded));
    }
    return static_cast<Status>(status);
}

} // namespace DriverTools
