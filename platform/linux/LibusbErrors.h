#pragma once
// libusb's results in the platform layer's error numbers.
#include <cstdint>

#include <libusb.h>

namespace Platform {
namespace Linux {

// A libusb error code (negative) as a system error number; LIBUSB_SUCCESS and counts give 0.
std::uint32_t ErrorFromLibusb(int result);
// The status of a finished transfer as the error its record completes with.
std::uint32_t ErrorFromTransferStatus(libusb_transfer_status status);

} // namespace Linux
} // namespace Platform
