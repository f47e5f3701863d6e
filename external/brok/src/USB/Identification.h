// Identification of a device whose file is open, one path per driver kind: through WinUSB (the device
// and string descriptors, then the maker's vendor requests on the device) or through the maker's own
// driver (its I/O control codes for names and indices, the descriptors and vendor requests through its
// control transfer). Each path fills what it learns into a DeviceInfo made with the unknown values.
#pragma once

#include "brok/USB/DeviceInfo.h"

#include "platform/UsbPlatform.h"

namespace Brok {
namespace USB {

// How much a path learnt.
enum class Told {
    Nothing = 0,    // the path could not even begin (WinUSB refused the file)
    Part = 1,       // some answers were missing or could not be trusted
    Everything = 2, // every answer it asks for
    // It names a largest frame outside the system's bounds (IsUsableFrameSize): the device cannot be used,
    // and nothing is sized from that value.
    Unusable = 3,
};

// A path of identification: on the device's open file, into found.
using IdentifyPath = Told (*)(Platform::IUsbPlatform& platform, Platform::FileHandle file, DeviceInfo& found);

Told IdentifyThroughWinUsb(Platform::IUsbPlatform& platform, Platform::FileHandle file, DeviceInfo& found);
Told IdentifyThroughMakerDriver(Platform::IUsbPlatform& platform, Platform::FileHandle file,
                                DeviceInfo& found);

} // namespace USB
} // namespace Brok
