#pragma once
// The virtual Velmar Kesto 4 as a device on the virtual USB bus: carries a KestoSim::CInstrument,
// answering its control requests and bulk transfers, and hands its replies, interrupt packets, bus
// changes and scheduled work to the bus.
//
// Plug it with CVirtualUsbPlatform::Plug (as a WinUSB device or as one of the maker's driver). Touch the
// instrument (its faults, its state) only inside CVirtualUsbPlatform::Locked once it is plugged.
#include "kestosim/Instrument.h"
#include "platform/virtual/VirtualUsbDevice.h"

namespace Platform {
namespace Virtual {

class CKestoSimUsbDevice : public IVirtualUsbDevice, private KestoSim::IHost {
public:
    explicit CKestoSimUsbDevice(const KestoSim::Settings& settings = KestoSim::Settings());
    ~CKestoSimUsbDevice() override;
    CKestoSimUsbDevice(const CKestoSimUsbDevice&) = delete;
    CKestoSimUsbDevice& operator=(const CKestoSimUsbDevice&) = delete;

    KestoSim::CInstrument& Instrument() { return m_instrument; }
    const KestoSim::CInstrument& Instrument() const { return m_instrument; }

    // IVirtualUsbDevice
    void Connect(IVirtualDeviceHost* host) override;
    int ControlIn(const UsbSetupPacket& setup, std::uint8_t* out, std::size_t capacity) override;
    void ReceiveFromHost(const std::uint8_t* data, std::size_t size) override;
    std::vector<VirtualEndpoint> Endpoints() const override;
    std::uint8_t ManufacturerIndex() const override;
    std::uint8_t ProductIndex() const override;
    std::uint8_t SerialIndex() const override;
    bool IsHeldByOtherProgram() const override;

private:
    // KestoSim::IHost
    void SendToHost(std::vector<std::uint8_t> frame) override;
    void InterruptToHost(std::vector<std::uint8_t> packet) override;
    void LeaveBus() override;
    void ReturnToBus() override;
    void Schedule(std::chrono::milliseconds delay, std::function<void()> task) override;

    IVirtualDeviceHost* m_host = nullptr;
    bool m_connectedBefore = false;
    KestoSim::CInstrument m_instrument;
};

} // namespace Virtual
} // namespace Platform
