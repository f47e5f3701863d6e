/*
 * Turns the device and configuration descriptors into the bytes a host reads, appending field by
 * field. The order of the appends is the wire format, so moving or dropping one shifts every later
 * field. Going byte by byte also keeps struct padding and the machine's byte order out of the
 * result.
 */
#include "kestosim/Usb.h"

namespace KestoSim {
namespace {

// Low byte first: 0x0200 goes out as 00 02.
void PutLittle16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

} // namespace

// The leading length is a constant, not counted from the output, so it must stay equal to the
// bytes appended here: ten single bytes and four 16-bit fields, 18 in all.
std::vector<std::uint8_t> DeviceDescriptor::Bytes() const {
    std::vector<std::uint8_t> out;
    out.reserve(kDeviceDescriptorLength);
    out.push_back(kDeviceDescriptorLength);
    out.push_back(kDescriptorDevice);
    PutLittle16(out, usbRelease);
    out.push_back(deviceClass);
    out.push_back(deviceSubClass);
    out.push_back(deviceProtocol);
    out.push_back(maxPacketSize0);
    PutLittle16(out, vendorId);
    PutLittle16(out, productId);
    PutLittle16(out, deviceRelease);
    out.push_back(manufacturerIndex);
    out.push_back(productIndex);
    out.push_back(serialIndex);
    out.push_back(configurationCount);
    return out;
}

std::vector<std::uint8_t> ConfigurationDescriptor(const std::vector<Endpoint>& endpoints) {
    constexpr std::uint8_t kConfigurationLength = 9;
    constexpr std::uint8_t kInterfaceLength = 9;
    constexpr std::uint8_t kEndpointLength = 7;
    constexpr std::uint8_t kDescriptorInterface = 4;
    constexpr std::uint8_t kDescriptorEndpoint = 5;
    constexpr std::uint8_t kConfigurationValue = 1;
    constexpr std::uint8_t kBusPowered = 0x80;
    constexpr std::uint8_t kMaxPower100mA = 50; // in units of 2 mA
    constexpr std::uint8_t kVendorClass = 0xFF;
    constexpr std::uint8_t kInterruptIntervalMs = 1;

    std::vector<std::uint8_t> out;
    // The total covers all the descriptors that follow in this reply, not just the first 9 bytes.
    // Three endpoints give 9 + 9 + 3 × 7 = 39; without the interrupt endpoint it is 32.
    const auto total = static_cast<std::uint16_t>(kConfigurationLength + kInterfaceLength +
                                                  kEndpointLength * endpoints.size());
    out.push_back(kConfigurationLength);
    out.push_back(kDescriptorConfiguration);
    PutLittle16(out, total);
    out.push_back(1); // one interface
    out.push_back(kConfigurationValue);
    out.push_back(0); // no configuration string
    out.push_back(kBusPowered);
    out.push_back(kMaxPower100mA);

    out.push_back(kInterfaceLength);
    out.push_back(kDescriptorInterface);
    out.push_back(kInterfaceNumber);
    out.push_back(0); // alternate setting
    // Must equal the number of endpoint descriptors appended below, as a host parses by it.
    out.push_back(static_cast<std::uint8_t>(endpoints.size()));
    out.push_back(kVendorClass);
    out.push_back(0);
    out.push_back(0);
    out.push_back(0); // no interface string

    for (const Endpoint& endpoint : endpoints) {
        out.push_back(kEndpointLength);
        out.push_back(kDescriptorEndpoint);
        out.push_back(endpoint.address);
        // EndpointType's values are the USB transfer type codes, so the cast gives the attribute
        // byte directly: 2 for bulk, 3 for interrupt.
        out.push_back(static_cast<std::uint8_t>(endpoint.type));
        PutLittle16(out, endpoint.maxPacketSize);
        out.push_back(endpoint.type == EndpointType::Interrupt ? kInterruptIntervalMs : 0);
    }
    return out;
}

} // namespace KestoSim
