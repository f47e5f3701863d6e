// The functions that libdrivertools exports by name. They copy their arguments, run the driver tool
// and make sure that nothing is thrown across the library's border.
#include "DriverTools.h"

#include "drivertools/DriverInstall.h"
#include "drivertools/Log.h"
#include "drivertools/SetupBackend.h"
#include "drivertools/VersionCheck.h"

#include <string>

namespace {

std::wstring Copy(const wchar_t* text) {
    return text == nullptr ? std::wstring{} : std::wstring(text);
}

// Runs one exported function; a failure that escapes it (memory exhausted) becomes `onFailure`.
template <typename Function> uint32_t Guarded(uint32_t onFailure, Function&& function) {
    try {
        return function();
    } catch (...) {
        try {
            DriverTools::Log("Unexpected failure inside the driver tools\n");
        } catch (...) {
            // Nothing more can be reported when even the log fails.
            return onFailure;
        }
        return onFailure;
    }
}

} // namespace

extern "C" {

DRIVERTOOLS_API uint32_t OrvaneWinUSBVersionCheck(const wchar_t* packagedDate) {
    return Guarded(DriverTools::kStatusFailure,
                   [&] { return DriverTools::OrvaneWinUSBVersionCheck(Copy(packagedDate)); });
}

DRIVERTOOLS_API uint32_t OrvaneUSB64VersionCheck(const wchar_t* packagedDate) {
    return Guarded(DriverTools::kStatusFailure,
                   [&] { return DriverTools::OrvaneUSB64VersionCheck(Copy(packagedDate)); });
}

DRIVERTOOLS_API uint32_t OrvaneCDVersionCheck(const wchar_t* packagedDate) {
    return Guarded(DriverTools::kStatusFailure,
                   [&] { return DriverTools::OrvaneCDVersionCheck(Copy(packagedDate)); });
}

DRIVERTOOLS_API uint32_t InstallDriver(const wchar_t* infPath) {
    return Guarded(DriverTools::kStatusFailure, [&] { return DriverTools::InstallDriver(Copy(infPath)); });
}

DRIVERTOOLS_API uint32_t RemoveOrvaneWinUSB(void) {
    return Guarded(DriverTools::kStatusFailure, [] { return DriverTools::RemoveOrvaneWinUSB(); });
}

DRIVERTOOLS_API uint32_t RemoveOrvaneUSB64(void) {
    return Guarded(DriverTools::kStatusFailure, [] { return DriverTools::RemoveOrvaneUSB64(); });
}

DRIVERTOOLS_API uint32_t RemoveOrvaneCD(void) {
    return Guarded(DriverTools::kStatusFailure, [] { return DriverTools::RemoveOrvaneCD(); });
}

DRIVERTOOLS_API uint32_t RescanPlugAndPlayDevices(void) {
    return Guarded(DriverTools::kStatusDeviceListFailed,
                   [] { return DriverTools::RescanPlugAndPlayDevices(); });
}

DRIVERTOOLS_API uint32_t Dummy(void) {
    return DriverTools::Dummy();
}

DRIVERTOOLS_API void DriverToolsUseSetup(Platform::ISetup* setup) {
    DriverTools::UseSetup(setup);
}

} // extern "C"
