#pragma once
// The device side of the virtual USB bus: what a device model (the virtual instrument, or a small
// scripted device in a test) offers the bus, and what the bus offers the model.
//
// Threading: the bus serialises everything. Every call into a model, and every call a model makes into
// its IVirtualDeviceHost, happens with the bus locked: on the bus's device thread (scheduled tasks, the
// delivery of host writes), or on the thread that called the bus (control transfers, plugging).
#include "platform/WinUsb.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace Platform {
namespace Virtual {

struct VirtualEndpoint {
    std::uint8_t address = 0; // bit 7 set: device to host
    UsbPipeType type = UsbPipeType::Bulk;
    std::uint16_t maxPacketSize = 0;
};

// What the bus offers a plugged device. Only from inside the model's own calls or tasks (bus locked).
class IVirtualDeviceHost {
public:
    virtual ~IVirtualDeviceHost() = default;
    // One bulk-in transfer: completes the host's pending read, or waits for the next one.
    virtual void SendToHost(std::vector<std::uint8_t> transfer) = 0;
    // One interrupt-in packet (1 ... 16 bytes): to the interrupt pipe on the generic driver, to the event
    // channel on the maker's driver.
    virtual void InterruptToHost(std::vector<std::uint8_t> packet) = 0;
    // The device leaves the bus (a reboot begins): its path disappears and the host's transfers fail.
    virtual void LeaveBus() = 0;
    // The device returns on the same path. The bus holds the return back until the host has enumerated
    // the bus without the device, as a real re-enumeration outlasts the host's debounce.
    virtual void ReturnToBus() = 0;
    // Runs task on the device thread after delay (bus locked), never inside this call.
    virtual void Schedule(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

// A device model. Called with the bus locked.
class IVirtualUsbDevice {
public:
    virtual ~IVirtualUsbDevice() = default;

    // The carrier plugs the device in (host non-null) or pulls it out (host null). Not called when the
    // device leaves or returns by itself (IVirtualDeviceHost::LeaveBus, ReturnToBus).
    virtual void Connect(IVirtualDeviceHost* host) = 0;
    // A control-in transfer on endpoint 0 (standard GET_DESCRIPTOR and vendor requests). Writes at most
    // capacity bytes; returns the count, or -1 to stall.
    virtual int ControlIn(const UsbSetupPacket& setup, std::uint8_t* out, std::size_t capacity) = 0;
    // One bulk-out transfer as the device sees it (joined with an earlier unterminated one, if any).
    virtual void ReceiveFromHost(const std::uint8_t* data, std::size_t size) = 0;
    // The endpoints of interface 0.
    virtual std::vector<VirtualEndpoint> Endpoints() const = 0;
    // The string descriptor indexes of the device descriptor: manufacturer, product, serial number.
    virtual std::uint8_t ManufacturerIndex() const = 0;
    virtual std::uint8_t ProductIndex() const = 0;
    virtual std::uint8_t SerialIndex() const = 0;
    // True while another program holds the device: opening it fails with access denied.
    virtual bool IsHeldByOtherProgram() const { return false; }
};

} // namespace Virtual
} // namespace Platform
