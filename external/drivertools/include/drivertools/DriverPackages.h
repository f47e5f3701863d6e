#pragma once
// The three driver packages of the maker that the driver tools know.
#include "platform/MakerIds.h"

#include <string>

namespace DriverTools {

struct DriverPackage {
    const wchar_t* name;       // short name, for messages of our own
    const wchar_t* infName;    // the file name under which the maker ships the package
    const wchar_t* identifier; // text that the package's INF lines contain
};

// The WinUSB package: its identifier is the device interface class GUID under which the USB layer
// finds the instrument.
inline constexpr DriverPackage kPackageWinUSB{L"WinUSB", L"orvanewinusb.inf",
                                              L"{A46829E2-DFE4-4520-BF60-9A995DD7719C}"};
inline constexpr DriverPackage kPackageUSB64{L"USB64", L"orvane.inf", L"Orvane 64-bit USB Driver"};
inline constexpr DriverPackage kPackageCD{L"CD", L"orvanecd.inf", L"Orvane USB Composite Device"};

// "VID_" and the maker's vendor id as four upper-case hexadecimal digits: marks the lines of the
// maker's INF files that name its devices.
std::wstring MakerVendorIdentifier();

} // namespace DriverTools
