#pragma once
// The I/O control requests of the maker's own USB kernel driver (IDeviceFiles::DeviceIoControl).
#include <cstdint>

namespace Platform {

// Input: the 8-byte value of an EventHandle (little-endian), no output. The driver signals that event
// whenever event packets wait to be read, until the event is unregistered.
constexpr std::uint32_t kIoctlRegisterEvent = 0x222000;
constexpr std::uint32_t kIoctlUnregisterEvent = 0x222004;
// No input, 16-byte output: one waiting event packet, or 0 bytes when none waits.
constexpr std::uint32_t kIoctlReadEventPacket = 0x22200C;
// No input, up to 255 bytes of output: the driver's name as bytes.
constexpr std::uint32_t kIoctlDriverName = 0x222080;
// No input, 1-byte output: the string descriptor index of the manufacturer, product, serial number and
// kind text.
constexpr std::uint32_t kIoctlManufacturerIndex = 0x2220C0;
constexpr std::uint32_t kIoctlProductIndex = 0x2220C4;
constexpr std::uint32_t kIoctlSerialIndex = 0x2220C8;
constexpr std::uint32_t kIoctlKindTextIndex = 0x2220CC;
// No input, 2-byte output: the interface number.
constexpr std::uint32_t kIoctlInterfaceNumber = 0x2220D0;
// Input: an 8-byte setup packet (bmRequestType, bRequest, wValue, wIndex, wLength, little-endian);
// output: the data of the control-in transfer on endpoint 0.
constexpr std::uint32_t kIoctlControlTransfer = 0x222100;

// Size of one event packet.
constexpr std::uint32_t kEventPacketSize = 16;
// Size of the setup packet input of kIoctlControlTransfer.
constexpr std::uint32_t kSetupPacketSize = 8;
// The driver name prefix of the older generation of the maker's driver.
constexpr const char* kLegacyDriverNamePrefix = "ORVANEUSB";

} // namespace Platform
