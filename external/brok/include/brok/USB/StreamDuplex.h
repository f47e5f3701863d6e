// A duplex stream: one open device on behalf of one user (the USB port). It turns the manager's
// per-device callbacks into events for its user, and opens a matching device by itself when one is
// announced while it has none.
#pragma once

#include "brok/EventHandlerEx.h"
#include "brok/USB/Callbacks.h"
#include "brok/USB/DeviceInfo.h"
#include "brok/USB/Events.h"

#include <atomic>
#include <cstdint>

namespace Brok {
namespace USB {

class CFactory;
class CUSBMan;

// Posts EVT_STREAM_DATA, EVT_STREAM_EVENT_DATA, EVT_STREAM_WRITE_DONE (CIOEvent), EVT_STREAM_ERROR
// (CResultEvent), EVT_STREAM_OPENED and EVT_STREAM_CLOSED (CEvent) to its user, with its id, in the
// order they happen. Everything but the IStreamCallback members runs on the GUI thread.
class CStreamDuplex : public CEventHandlerEx, public IStreamCallback {
public:
    // A waiting stream: opens the first matching device announced later.
    CStreamDuplex(CFactory* factory, const StreamFilter& filter, wxEvtHandler* user, int id);
    // An opening stream: opens slot at once (EVT_STREAM_OPENED, or EVT_STREAM_ERROR with the failure).
    CStreamDuplex(CFactory* factory, int slot, wxEvtHandler* user, int id);
    // Closes a device it still holds.
    ~CStreamDuplex() override;

    void Close();
    int GetSlot() const { return m_slot.load(); }
    DeviceInfo* GetDeviceInfo() const;
    bool IsOpen() const;
    void SetEnabled(bool enabled) { m_enabled.store(enabled); }
    bool IsEnabled() const { return m_enabled.load(); }
    const StreamFilter& GetFilter() const { return m_filter; }

    // Start an asynchronous write (returns its sequence number) / write and wait (returns the bytes
    // written) on the stream's device. Throw XUSBException; {8, ...} without a device.
    int WriteAsync(const std::uint8_t* data, std::size_t size, std::uint64_t cookie);
    unsigned WriteSync(const std::uint8_t* data, unsigned size);

    // IStreamCallback: copy and post.
    void OnEventData(const USBResult& result, const std::uint8_t* data, unsigned size) override;
    void OnData(const USBResult& result, const std::uint8_t* data, unsigned size) override;
    void OnWriteDone(const USBResult& result, unsigned bytes, std::uint64_t cookie, int sequence) override;
    void OnStreamError(const USBResult& result) override;
    void OnDeviceGone() override;

private:
    void OnFactoryDeviceAdded(CEvent& event);
    void Open(int slot);
    void PostResult(wxEventType type, const USBResult& result);

    CFactory* m_factory;
    CUSBMan* m_manager;
    std::atomic<int> m_slot{kNoSlot};
    StreamFilter m_filter;
    std::atomic<bool> m_enabled{true};
};

} // namespace USB
} // namespace Brok
