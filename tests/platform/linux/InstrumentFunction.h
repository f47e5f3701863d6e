#pragma once
// The virtual Velmar Kesto 4 behind an emulated USB device: its control requests, bulk transfers,
// interrupt packets, reboots and scheduled work go through the usbfs emulation, so that a real libusb
// talks to the instrument model.
#include "UsbfsEmulator.h"
#include "kestosim/Instrument.h"

namespace UsbEmulation {

class CInstrumentFunction final : public IUsbFunction, private KestoSim::IHost {
public:
    explicit CInstrumentFunction(const KestoSim::Settings& settings = KestoSim::Settings());

    // The USB identity the instrument reports, as the emulated device shows it.
    DeviceIdentity Identity(std::uint8_t port = 2) const;
    // Only under the emulator's lock (CEmulatedDevice::WithDevice) once the device is plugged.
    KestoSim::CInstrument& Instrument() { return m_instrument; }

    void OnBound(IDeviceSide& side) override;
    int OnVendorRequest(const SetupPacket& setup, const std::uint8_t* out, std::uint8_t* in,
                        std::size_t capacity) override;
    void OnBulkOut(const Bytes& transfer) override;

private:
    void SendToHost(std::vector<std::uint8_t> frame) override;
    void InterruptToHost(std::vector<std::uint8_t> packet) override;
    void LeaveBus() override;
    void ReturnToBus() override;
    void Schedule(std::chrono::milliseconds delay, std::function<void()> task) override;

    IDeviceSide* m_side = nullptr;
    KestoSim::CInstrument m_instrument;
};

} // namespace UsbEmulation
