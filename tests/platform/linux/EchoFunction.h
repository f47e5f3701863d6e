#pragma once
// A small device for the pipe tests: it echoes every bulk-out transfer back reversed, except two
// one-byte commands: one rings the interrupt pipe, the other is taken without an answer.
#include "UsbfsEmulator.h"

#include "platform/MakerIds.h"

#include <vector>

namespace UsbEmulation {

constexpr std::uint8_t kCommandInterrupt = 0xEE;

class CEchoFunction : public IUsbFunction {
public:
    void OnBound(IDeviceSide& side) override { m_side = &side; }
    int OnVendorRequest(const SetupPacket&, const std::uint8_t*, std::uint8_t*, std::size_t) override {
        return -1;
    }
    void OnBulkOut(const Bytes& transfer) override {
        received.push_back(transfer);
        if (transfer == Bytes{kCommandInterrupt}) {
            m_side->SendInterrupt({9, 8, 7});
        } else {
            m_side->SendBulkIn(Bytes(transfer.rbegin(), transfer.rend()));
        }
    }
    // Written on the emulator's thread: read it inside CEmulatedDevice::WithDevice.
    std::vector<Bytes> received;

private:
    IDeviceSide* m_side = nullptr;
};

inline DeviceIdentity EchoIdentity() {
    DeviceIdentity identity;
    identity.vendorId = Platform::kMakerVendorId;
    identity.productId = Platform::kKesto4ProductId;
    identity.manufacturer = "Velmar";
    identity.product = "Echo";
    identity.port = 3;
    return identity;
}

} // namespace UsbEmulation
