/*
 * Builds the USB descriptor bytes of an emulated device from its identity. BuildDescriptors
 * returns one block, the device descriptor followed by the configuration with its interface and
 * endpoints; the emulator cuts it at byte 18 to answer the two descriptor requests.
 * BuildStringDescriptor is addressed by the string indexes that BuildDescriptors writes, so the
 * two must keep the same numbering.
 */
#include "UsbfsEmulator.h"

namespace UsbEmulation {
namespace {

constexpr std::uint8_t kDescriptorDevice = 1;
constexpr std::uint8_t kDescriptorConfiguration = 2;
constexpr std::uint8_t kDescriptorString = 3;
constexpr std::uint8_t kDescriptorInterface = 4;
constexpr std::uint8_t kDescriptorEndpoint = 5;
constexpr std::uint8_t kTransferBulk = 2;
constexpr std::uint8_t kTransferInterrupt = 3;
constexpr std::uint16_t kLanguageEnglishUs = 0x0409;
constexpr std::uint8_t kControlPacketSize = 64;
// USB counts this field in units of 2 mA, so 50 means 100 mA.
constexpr std::uint8_t kBusPoweredMaxPower = 50;

// Multi-byte USB fields are little-endian, so 0x0409 goes out as 09 04.
void PutWord(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutEndpoint(Bytes& out, std::uint8_t address, std::uint8_t type, std::uint16_t packetSize,
                 std::uint8_t interval) {
    out.push_back(7);
    out.push_back(kDescriptorEndpoint);
    out.push_back(address);
    out.push_back(type);
    PutWord(out, packetSize);
    out.push_back(interval);
}

} // namespace

Bytes BuildDescriptors(const DeviceIdentity& identity) {
    Bytes out;
    out.push_back(18);
    out.push_back(kDescriptorDevice);
    PutWord(out, 0x0200);
    out.push_back(identity.deviceClass);
    out.push_back(0);
    out.push_back(0);
    out.push_back(kControlPacketSize);
    PutWord(out, identity.vendorId);
    PutWord(out, identity.productId);
    PutWord(out, identity.bcdDevice);
    // Index 0 tells the host that there is no such string; 1 to 3 must match the cases in
    // BuildStringDescriptor.
    out.push_back(identity.manufacturer.empty() ? 0 : 1);
    out.push_back(identity.product.empty() ? 0 : 2);
    out.push_back(identity.serial.empty() ? 0 : 3);
    out.push_back(1);

    const std::uint8_t endpoints = identity.hasInterruptEndpoint ? 3 : 2;
    // Covers everything after the 18 device bytes: 32 with two endpoints, 39 with three.
    const std::uint16_t total = 9 + 9 + 7 * endpoints;
    out.push_back(9);
    out.push_back(kDescriptorConfiguration);
    PutWord(out, total);
    out.push_back(1); // one interface
    out.push_back(1); // configuration value
    out.push_back(0);
    out.push_back(0x80);
    out.push_back(kBusPoweredMaxPower);

    out.push_back(9);
    out.push_back(kDescriptorInterface);
    out.push_back(0);
    out.push_back(0);
    out.push_back(endpoints);
    out.push_back(identity.interfaceClass);
    out.push_back(0);
    out.push_back(0);
    out.push_back(0);

    PutEndpoint(out, identity.bulkInEndpoint, kTransferBulk, identity.bulkPacketSize, 0);
    PutEndpoint(out, identity.bulkOutEndpoint, kTransferBulk, identity.bulkPacketSize, 0);
    if (identity.hasInterruptEndpoint)
        PutEndpoint(out, identity.interruptEndpoint, kTransferInterrupt, kInterruptPacketSize, 1);
    return out;
}

// The result is empty for an unknown index or an empty string, which the emulator answers with a
// stall.
Bytes BuildStringDescriptor(const DeviceIdentity& identity, std::uint8_t index) {
    Bytes out;
    if (index == 0) {
        out = {4, kDescriptorString};
        PutWord(out, kLanguageEnglishUs);
        return out;
    }
    const std::string* text = nullptr;
    switch (index) {
    case 1:
        text = &identity.manufacturer;
        break;
    case 2:
        text = &identity.product;
        break;
    case 3:
        text = &identity.serial;
        break;
    default:
        return out;
    }
    if (text->empty())
        return out;
    out.push_back(static_cast<std::uint8_t>(2 + 2 * text->size()));
    out.push_back(kDescriptorString);
    // One byte of text becomes one 16-bit unit, so "AB" gives 41 00 42 00 and a length byte of 6.
    for (char c : *text)
        PutWord(out, static_cast<std::uint8_t>(c));
    return out;
}

} // namespace UsbEmulation
