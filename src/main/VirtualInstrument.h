#pragma once
// A virtual Velmar Kesto 4 as a device of the virtual USB bus: the firmware model carried by the bus,
// its replies, interrupt packets, reboots and timed work passed through to the bus's device side.
#include "kestosim/Instrument.h"
#include "platform/virtual/VirtualUsbDevice.h"

#include <memory>

class CVirtualInstrument : public Platform::Virtual::IVirtualUsbDevice, private KestoSim::IHost {
public:
    explicit CVirtualInstrument(KestoSim::Settings settings = KestoSim::Settings());

    // The firmware model. Touch it only with the bus locked (CVirtualUsbPlatform::Locked).
    KestoSim::CInstrument& Instrument() { return *m_instrument; }

    // IVirtualUsbDevice
    void Connect(Platform::Virtual::IVirtualDeviceHost* host) override;
    int ControlIn(const Platform::UsbSetupPacket& setup, std::uint8_t* out, std::size_t capacity) override;
    void ReceiveFromHost(const std::uint8_t* data, std::size_t size) override;
    std::vector<Platform::Virtual::VirtualEndpoint> Endpoints() const override;
    std::uint8_t ManufacturerIndex() const override;
    std::uint8_t ProductIndex() const override;
    std::uint8_t SerialIndex() const override;
    bool IsHeldByOtherProgram() const override;

private:
    // KestoSim::IHost: what the firmware does reaches the bus.
    void SendToHost(std::vector<std::uint8_t> frame) override;
    void InterruptToHost(std::vector<std::uint8_t> packet) override;
    void LeaveBus() override;
    void ReturnToBus() override;
    void Schedule(std::chrono::milliseconds delay, std::function<void()> task) override;

    Platform::Virtual::IVirtualDeviceHost* m_host = nullptr;
    std::unique_ptr<KestoSim::CInstrument> m_instrument;
};
