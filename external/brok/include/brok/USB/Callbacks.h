// The two interfaces through which the USB manager reports: device-level news to the factory, and
// per-device traffic to the stream that opened the device.
#pragma once

#include "brok/USB/USBResult.h"

#include <cstdint>

namespace Brok {
namespace USB {

class IFactoryCallback {
public:
    virtual ~IFactoryCallback() = default;
    // GUI thread: a device was identified in slot and is ready to be opened.
    virtual void OnDeviceAdded(int slot) = 0;
    // GUI thread: the device of slot disappeared; the slot is free again.
    virtual void OnDeviceRemoved(int slot) = 0;
    // GUI thread: a device could not be identified or opened (code 2: another program holds it).
    virtual void OnDeviceError(int slot, const USBResult& result) = 0;
    // GUI thread, except code 15, which comes from the event-listener thread: a failure of the manager.
    virtual void OnUSBError(const USBResult& result) = 0;
};

// Implementations only copy what they are given and post it to the GUI thread.
class IStreamCallback {
public:
    virtual ~IStreamCallback() = default;
    // I/O thread: a packet of at most 16 bytes from the interrupt pipe or the event channel, or an error
    // with no data.
    virtual void OnEventData(const USBResult& result, const std::uint8_t* data, unsigned size) = 0;
    // I/O thread: one completed bulk read.
    virtual void OnData(const USBResult& result, const std::uint8_t* data, unsigned size) = 0;
    // I/O thread: a write completed; cookie and sequence are those of the write.
    virtual void OnWriteDone(const USBResult& result, unsigned bytes, std::uint64_t cookie, int sequence) = 0;
    // I/O thread (or the GUI thread for a read that could not be started): a failure of the device's I/O.
    virtual void OnStreamError(const USBResult& result) = 0;
    // GUI thread: the device disappeared.
    virtual void OnDeviceGone() = 0;
};

} // namespace USB
} // namespace Brok
