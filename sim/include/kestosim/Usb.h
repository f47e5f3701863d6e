// The instrument's USB face: device descriptor, string descriptors, the one interface with its three
// endpoints, and the numbers of the standard and vendor control requests it answers.
#pragma once

#include <cstdint>
#include <vector>

namespace KestoSim {

// bmRequestType of the control-in requests the instrument answers.
constexpr std::uint8_t kRequestTypeStandardDevice = 0x80;
constexpr std::uint8_t kRequestTypeVendorDevice = 0xC0;
constexpr std::uint8_t kRequestTypeVendorInterface = 0xC1;

// Standard request GET_DESCRIPTOR and the descriptor types it serves.
constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint8_t kDescriptorDevice = 1;
constexpr std::uint8_t kDescriptorString = 3;
constexpr std::uint16_t kLanguageEnglishUS = 0x0409;
constexpr std::uint8_t kDeviceDescriptorLength = 18;
// The largest descriptor a string request returns.
constexpr std::size_t kMaxStringDescriptor = 255;

// String descriptor indexes named by the device descriptor.
constexpr std::uint8_t kStringManufacturer = 1;
constexpr std::uint8_t kStringProduct = 2;
constexpr std::uint8_t kStringSerial = 3;

// Vendor requests (bRequest). All answers are little-endian; the natural size of each is given.
enum class VendorRequestId : std::uint8_t {
    Value0 = 0,          // 2 bytes
    HardwareVersion = 1, // 2 bytes
    ImageType = 2,       // 2 bytes: the image it runs (0 OS, 4 Update)
    BuildKind = 3,       // 2 bytes
    Version = 4,         // 2 bytes: version of the running image
    Build = 5,           // 2 bytes: build of the running image
    InterfaceText = 6,   // to the interface: up to 255 bytes of text, no terminator
    MaxMessageSize = 8,  // 4 bytes
    InterfaceKind = 9,   // to the interface: 2 bytes
};

// The interface the tool claims and its pipes.
constexpr std::uint8_t kInterfaceNumber = 0;
constexpr std::uint8_t kBulkOutEndpoint = 0x01;
constexpr std::uint8_t kBulkInEndpoint = 0x81;
constexpr std::uint8_t kInterruptInEndpoint = 0x82;
constexpr std::uint16_t kBulkPacketSize = 512;
constexpr std::uint16_t kInterruptPacketSize = 16;
// An interrupt packet carries 1 ... 16 bytes.
constexpr std::size_t kMaxInterruptPacket = 16;

enum class EndpointType : std::uint8_t { Control = 0, Isochronous = 1, Bulk = 2, Interrupt = 3 };

struct Endpoint {
    std::uint8_t address = 0; // bit 7 set: device to host
    EndpointType type = EndpointType::Bulk;
    std::uint16_t maxPacketSize = 0;
};

struct DeviceDescriptor {
    std::uint16_t usbRelease = 0x0200;
    std::uint8_t deviceClass = 0xFF; // vendor specific
    std::uint8_t deviceSubClass = 0;
    std::uint8_t deviceProtocol = 0;
    std::uint8_t maxPacketSize0 = 64;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t deviceRelease = 0;
    std::uint8_t manufacturerIndex = kStringManufacturer;
    std::uint8_t productIndex = kStringProduct;
    std::uint8_t serialIndex = kStringSerial;
    std::uint8_t configurationCount = 1;

    // The 18 bytes as they travel on the wire (little-endian fields).
    std::vector<std::uint8_t> Bytes() const;
};

// The one configuration as a host reads it whole (GET_DESCRIPTOR, type 2): configuration, interface 0
// (vendor class) and its endpoints, in that order. The instrument model itself does not answer this
// request; a carrier that enumerates it on a real bus does.
constexpr std::uint8_t kDescriptorConfiguration = 2;
std::vector<std::uint8_t> ConfigurationDescriptor(const std::vector<Endpoint>& endpoints);

} // namespace KestoSim
