// The USB device factory: owns the USB manager, turns its device-level news into events for the GUI
// thread, and makes the streams through which ports reach devices.
#pragma once

#include "brok/EventHandlerEx.h"
#include "brok/USB/Callbacks.h"
#include "brok/USB/DeviceInfo.h"
#include "brok/USB/Events.h"
#include "brok/USB/USBMan.h"

#include <memory>

namespace Platform {
class IUsbPlatform;
}

namespace Brok {
namespace USB {

class CStreamDuplex;

// The number of device slots of the factory's manager.
constexpr int kFactorySlotCount = 20;

// Events (CEvent, posted to the head of the factory's handler chain: the newest stream or port first,
// the window last): EVT_DEVICE_ADDED, EVT_DEVICE_REMOVED, EVT_DEVICE_BUSY (another program holds the
// device), EVT_DEVICE_ERROR (slot 255 for failures of the manager). GUI thread only, except that the
// manager may report a failure of its event-listener thread from that thread.
class CFactory : public CEventHandlerEx, public IFactoryCallback {
public:
    // platform must outlive the factory; window receives the events no stream or port consumes. The
    // first scan runs kRescanDelayMs later.
    CFactory(Platform::IUsbPlatform& platform, wxEvtHandler* window, int id);
    ~CFactory() override;

    // The factory that exists, or null.
    static CFactory* GetCurrent();

    void OnDeviceAdded(int slot) override;
    void OnDeviceRemoved(int slot) override;
    void OnDeviceError(int slot, const USBResult& result) override;
    void OnUSBError(const USBResult& result) override;

    void SetBusy(int slot);
    // A stream for the first free, matching, not busy device (opening it at once); else, unless passive,
    // a stream that waits for one; else null. The caller owns the stream.
    CStreamDuplex* CreateStream(const StreamFilter& filter, wxEvtHandler* user, int id, bool passive);
    CUSBMan* GetManager() const { return m_manager.get(); }

private:
    std::unique_ptr<CUSBMan> m_manager;
};

} // namespace USB
} // namespace Brok
