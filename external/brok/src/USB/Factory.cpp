#include "brok/USB/Factory.h"

#include "brok/USB/StreamDuplex.h"

namespace Brok {
namespace USB {

namespace {

CFactory* g_currentFactory = nullptr;

} // namespace

CFactory::CFactory(Platform::IUsbPlatform& platform, wxEvtHandler* window, int id) : CEventHandlerEx(id) {
    SetTarget(window);
    g_currentFactory = this;
    try {
        m_manager = std::make_unique<CUSBMan>(platform, this, kFactorySlotCount);
    } catch (...) {
        // A throwing constructor gets no destructor call, so the pointer is cleared here to keep
        // GetCurrent from returning a dead object.
        g_currentFactory = nullptr;
        throw;
    }
    m_manager->ScheduleRescan();
}

CFactory::~CFactory() {
    // The manager goes first, while the factory it was given is still whole.
    m_manager.reset();
    g_currentFactory = nullptr;
}

CFactory* CFactory::GetCurrent() {
    return g_currentFactory;
}

void CFactory::OnDeviceAdded(int slot) {
    CEvent event(EVT_DEVICE_ADDED, slot, this);
    PostEvent(event);
}

void CFactory::OnDeviceRemoved(int slot) {
    CEvent event(EVT_DEVICE_REMOVED, slot, this);
    PostEvent(event);
}

void CFactory::OnDeviceError(int slot, const USBResult& result) {
    // The result travels with its text: a receiver decides by the result, and shows the text.
    CResultEvent event(result.code == kUSBDeviceLocked ? EVT_DEVICE_BUSY : EVT_DEVICE_ERROR, slot, this);
    event.SetText(wxString(GetResultText(result).c_str(), *wxConvCurrent));
    event.SetResult(result);
    PostEvent(event);
}

void CFactory::OnUSBError(const USBResult& result) {
    OnDeviceError(kNoSlot, result);
}

void CFactory::SetBusy(int slot) {
    m_manager->SetBusy(slot, true);
}

CStreamDuplex* CFactory::CreateStream(const StreamFilter& filter, wxEvtHandler* user, int id, bool passive) {
    // Every slot is looked at: a free device may sit in any of them, whatever the number of known paths.
    for (int slot = 0; slot < m_manager->GetSlotCount(); ++slot) {
        const DeviceInfo* info = m_manager->GetDeviceInfo(slot);
        if (info != nullptr && filter.Matches(*info) && !info->busy && !m_manager->IsOpen(slot)) {
            return new CStreamDuplex(this, slot, user, id);
        }
    }
    if (passive) {
        // A passive caller gets null when no device is free, while others get a stream that holds
        // the filter instead of a slot.
        return nullptr;
    }
    return new CStreamDuplex(this, filter, user, id);
}

} // namespace USB
} // namespace Brok
