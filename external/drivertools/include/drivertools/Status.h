#pragma once
// Statuses of the driver tools. Several values are shared: 2 is both the version check's "installed
// driver is current" and a failed device enumeration or re-scan, as the callers of each expect.
#include <cstdint>

namespace DriverTools {

using Status = std::uint32_t;

constexpr Status kStatusSuccess = 0;
constexpr Status kStatusDriverOlder = 1;      // version check: installed driver older, or none installed
constexpr Status kStatusDriverCurrent = 2;    // version check: installed driver as new or newer
constexpr Status kStatusDeviceListFailed = 2; // device list or device tree could not be obtained
constexpr Status kStatusNoMoreSections = 3;
constexpr Status kStatusRebootNeeded = 4;
constexpr Status kStatusDummy = 5;
constexpr Status kStatusFailure = 6;

// Raises a combined status to `value`: 6 outranks 4, which outranks 0. Compared as signed numbers,
// as combined statuses are kept in an int.
inline void RaiseStatus(int& status, int value) {
    if (status < value) {
        status = value;
    }
}

} // namespace DriverTools
