#pragma once
// The device interface classes under which the instrument can be found. The class decides which
// driver serves a device: the generic WinUSB-style driver, or the maker's own kernel driver (whose
// devices also appear under a second class for their trace interface).
#include "platform/Guid.h"

namespace Platform {

// {A46829E2-DFE4-4520-BF60-9A995DD7719C}
constexpr Guid kWinUsbInterfaceClass{
    0xA46829E2, 0xDFE4, 0x4520, {0xBF, 0x60, 0x9A, 0x99, 0x5D, 0xD7, 0x71, 0x9C}};
// {CB3ED981-6125-4047-BC2A-292E370CC89A}
constexpr Guid kMakerControlInterfaceClass{
    0xCB3ED981, 0x6125, 0x4047, {0xBC, 0x2A, 0x29, 0x2E, 0x37, 0x0C, 0xC8, 0x9A}};
// {5A4DCD0E-A5FA-4778-BF05-A02574BF7341}
constexpr Guid kMakerTraceInterfaceClass{
    0x5A4DCD0E, 0xA5FA, 0x4778, {0xBF, 0x05, 0xA0, 0x25, 0x74, 0xBF, 0x73, 0x41}};

} // namespace Platform
