/*
 * Builds the vendor text to look for in INF lines: "VID_" and at least four uppercase hex digits.
 */
#include "drivertools/DriverPackages.h"

#include <cstdio>

namespace DriverTools {

std::wstring MakerVendorIdentifier() {
    constexpr std::size_t kIdentifierSize = 16;
    char text[kIdentifierSize];
    std::snprintf(text, sizeof text, "VID_%04X", static_cast<unsigned>(Platform::kMakerVendorId));
    return std::wstring(text, text + std::char_traits<char>::length(text));
}

} // namespace DriverTools
