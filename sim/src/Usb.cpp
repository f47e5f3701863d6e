/*
 * Writes the device descriptor in the byte layout that USB prescribes, with 16-bit fields low byte
 * first, so 0x0200 goes out as 00 02.
 */
#include "kestosim/Usb.h"

namespace KestoSim {
namespace {

void PutLittle16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

} // namespace

std::vector<std::uint8_t> DeviceDescriptor::Bytes() const {
    std::vector<std::uint8_t> out;
    out.reserve(kDeviceDescriptorLength);
    // The length is a constant, not counted: the fields pushed here have to add up to it, 18 bytes
    // in this order.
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

} // namespace KestoSim
