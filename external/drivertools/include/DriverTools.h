/* Functions of libdrivertools, exported by name with C linkage.
 *
 * Statuses: 0 success, 4 success but a device needs a reboot, 6 failure (the reason has been
 * logged), 1 and 2 the answers of the version checks, 2 also a failed device re-scan, 5 from Dummy.
 * Every step is logged as one line to standard output and to the system's debug output.
 * Wide-string arguments are copied; a null pointer counts as an empty string.
 *
 * The library works through the setup services of this system unless the program hands it another
 * backend first (DriverToolsUseSetup, C++ callers only).
 */
#ifndef VELMAR_DRIVERTOOLS_H
#define VELMAR_DRIVERTOOLS_H

#include <stdint.h>
#include <wchar.h>

#if defined(__GNUC__)
#define DRIVERTOOLS_API __attribute__((visibility("default")))
#else
#define DRIVERTOOLS_API
#endif

#ifdef __cplusplus
namespace Platform {
class ISetup;
}
extern "C" {
#endif

/* Driver version checks: packagedDate is "month/day/year" as in "09/03/2024". 1 when the installed
 * package is older or not installed, 2 when it is as new or newer, 6 (or another non-zero status)
 * when the check failed. */
DRIVERTOOLS_API uint32_t OrvaneWinUSBVersionCheck(const wchar_t* packagedDate);
DRIVERTOOLS_API uint32_t OrvaneUSB64VersionCheck(const wchar_t* packagedDate);
DRIVERTOOLS_API uint32_t OrvaneCDVersionCheck(const wchar_t* packagedDate);

/* Adds the package of an INF file to the driver store and restarts the devices it names: 0, 4 or
 * 6 (or the status of a failing step). Needs an elevated process. */
DRIVERTOOLS_API uint32_t InstallDriver(const wchar_t* infPath);

/* Removes one of the maker's packages with its devices: 0, 4 or 6. Need an elevated process. */
DRIVERTOOLS_API uint32_t RemoveOrvaneWinUSB(void);
DRIVERTOOLS_API uint32_t RemoveOrvaneUSB64(void);
DRIVERTOOLS_API uint32_t RemoveOrvaneCD(void);

/* Asks the system to enumerate its devices again: 0, or 2 when the device tree failed. */
DRIVERTOOLS_API uint32_t RescanPlugAndPlayDevices(void);

/* Does nothing; always 5. */
DRIVERTOOLS_API uint32_t Dummy(void);

#ifdef __cplusplus
/* Hands the library the program's setup backend (not owned; it must outlive every later call),
 * or nullptr for the built-in backend of this system. Call once at start, before anything else. */
DRIVERTOOLS_API void DriverToolsUseSetup(Platform::ISetup* setup);
}
#endif

/* Signatures for callers that look the functions up by name. */
typedef uint32_t (*DriverToolsVersionCheckFunction)(const wchar_t* packagedDate);
typedef uint32_t (*DriverToolsInstallFunction)(const wchar_t* infPath);
typedef uint32_t (*DriverToolsVoidFunction)(void);

#endif
