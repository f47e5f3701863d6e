/*
 * Connects one event handler of the user to one device slot of the USB manager, and posts data,
 * write results, errors and the loss of the device to it as events. The slot comes from the
 * constructor or, while the stream has none, from an EVT_DEVICE_ADDED event whose device matches
 * the filter. A successful Open narrows the filter to that device's product id and kind, so after
 * a loss the stream takes the next one alike. m_slot is set before Open, because the manager's
 * callbacks put it into the events they post.
 */
#include "brok/USB/StreamDuplex.h"

#include "brok/USB/Factory.h"
#include "brok/USB/USBMan.h"
#include "platform/SystemError.h"

#include <memory>

namespace Brok {
namespace USB {

namespace {

// The filter of an opening stream until its device is open: matches no real device.
constexpr int kNoProduct = -1;

} // namespace

CStreamDuplex::CStreamDuplex(CFactory* factory, const StreamFilter& filter, wxEvtHandler* user, int id)
    : CEventHandlerEx(id), m_factory(factory), m_manager(factory->GetManager()), m_filter(filter) {
    SetTarget(user);
    Bind(EVT_DEVICE_ADDED, &CStreamDuplex::OnFactoryDeviceAdded, this);
    // From here on the factory can offer devices, so target and binding have to be in place first.
    m_factory->PushHandler(this);
}

CStreamDuplex::CStreamDuplex(CFactory* factory, int slot, wxEvtHandler* user, int id)
    : CEventHandlerEx(id), m_factory(factory), m_manager(factory->GetManager()),
      m_filter(std::vector<int>{kNoProduct}, kKindMain) {
    SetTarget(user);
    Bind(EVT_DEVICE_ADDED, &CStreamDuplex::OnFactoryDeviceAdded, this);
    m_slot.store(slot);
    try {
        // A failed open does not leave the constructor: the stream lives on without a slot and the
        // user gets an error event.
        Open(slot);
    } catch (const XUSBException& e) {
        // Posted while m_slot still holds the number, because PostResult copies it into the event.
        PostResult(EVT_STREAM_ERROR, e.GetResult());
        // Without a device the stream waits for the next one of the kind it tried, as after a loss;
        // otherwise it could never take a device again.
        if (const DeviceInfo* info = m_manager->GetDeviceInfo(slot)) {
            m_filter = StreamFilter(std::vector<int>{static_cast<int>(info->productId)}, info->kind);
        }
        m_slot.store(kNoSlot);
    }
    m_factory->PushHandler(this);
}

CStreamDuplex::~CStreamDuplex() {
    // Leaves the factory first, so that no device is offered to a stream being destroyed.
    m_factory->RemoveHandler(this);
    const int slot = m_slot.load();
    if (slot != kNoSlot && m_manager->HasDevice(slot)) {
        // An exception leaving a destructor would end the program, so a failed close is dropped.
        try {
            m_manager->ClosePort(slot);
        } catch (const XUSBException&) {
        }
    }
}

// When OpenPort throws, the filter stays as it was and no opened event is posted; the caller has
// to set m_slot back.
void CStreamDuplex::Open(int slot) {
    m_manager->OpenPort(slot, this, true);
    if (const DeviceInfo* info = m_manager->GetDeviceInfo(slot)) {
        m_filter = StreamFilter(std::vector<int>{static_cast<int>(info->productId)}, info->kind);
    }
    CEvent opened(EVT_STREAM_OPENED, slot, this);
    PostEvent(opened);
}

// Leaves m_slot as it is; while it holds a number, OnFactoryDeviceAdded takes no other device.
void CStreamDuplex::Close() {
    const int slot = m_slot.load();
    if (slot != kNoSlot && m_manager->HasDevice(slot)) {
        m_manager->ClosePort(slot);
    }
}

DeviceInfo* CStreamDuplex::GetDeviceInfo() const {
    const int slot = m_slot.load();
    return slot == kNoSlot ? nullptr : m_manager->GetDeviceInfo(slot);
}

bool CStreamDuplex::IsOpen() const {
    const int slot = m_slot.load();
    return slot != kNoSlot && m_manager->IsOpen(slot);
}

int CStreamDuplex::WriteAsync(const std::uint8_t* data, std::size_t size, std::uint64_t cookie) {
    const int slot = m_slot.load();
    if (slot == kNoSlot) {
        throw XUSBException(kUSBWriteFailed, Platform::kErrorDeviceNotConnected);
    }
    return m_manager->WriteAsync(slot, data, size, cookie);
}

unsigned CStreamDuplex::WriteSync(const std::uint8_t* data, unsigned size) {
    const int slot = m_slot.load();
    if (slot == kNoSlot) {
        throw XUSBException(kUSBWriteFailed, Platform::kErrorDeviceNotConnected);
    }
    return m_manager->WriteSync(slot, data, size);
}

void CStreamDuplex::OnEventData(const USBResult& result, const std::uint8_t* data, unsigned size) {
    // The one copy of the data on its way to the GUI thread: the event is queued itself, not a clone.
    auto event = std::make_unique<CIOEvent>(EVT_STREAM_EVENT_DATA, m_slot.load(), this);
    event->SetResult(result);
    event->SetData(data, size);
    PostEvent(std::move(event));
}

void CStreamDuplex::OnData(const USBResult& result, const std::uint8_t* data, unsigned size) {
    // The one copy of the data on its way to the GUI thread: the event is queued itself, not a clone.
    auto event = std::make_unique<CIOEvent>(EVT_STREAM_DATA, m_slot.load(), this);
    event->SetResult(result);
    event->SetData(data, size);
    PostEvent(std::move(event));
}

void CStreamDuplex::OnWriteDone(const USBResult& result, unsigned bytes, std::uint64_t cookie, int sequence) {
    auto event = std::make_unique<CIOEvent>(EVT_STREAM_WRITE_DONE, m_slot.load(), this);
    event->SetResult(result);
    event->SetSize(bytes);
    event->SetCookie(cookie);
    event->SetSequence(sequence);
    PostEvent(std::move(event));
}

void CStreamDuplex::OnStreamError(const USBResult& result) {
    if (m_enabled.load()) {
        PostResult(EVT_STREAM_ERROR, result);
    }
}

void CStreamDuplex::OnDeviceGone() {
    // Built before m_slot is cleared, so that the event names the slot that was lost.
    CEvent event(EVT_STREAM_CLOSED, m_slot.load(), this);
    PostEvent(event);
    m_slot.store(kNoSlot);
}

void CStreamDuplex::PostResult(wxEventType type, const USBResult& result) {
    CResultEvent event(type, m_slot.load(), this);
    event.SetResult(result);
    PostEvent(event);
}

void CStreamDuplex::OnFactoryDeviceAdded(CEvent& event) {
    if (!m_enabled.load()) {
        return;
    }
    const int slot = event.GetSlot();
    const DeviceInfo* info = m_manager->GetDeviceInfo(slot);
    if (info == nullptr) {
        return;
    }
    if (m_slot.load() == kNoSlot && m_filter.Matches(*info)) {
        m_slot.store(slot);
        try {
            Open(slot);
        } catch (const XUSBException& e) {
            m_slot.store(kNoSlot);
            PostResult(EVT_STREAM_ERROR, e.GetResult());
        }
        return;
    }
    // Skip lets the event travel on to other handlers. A device that was taken above stops there,
    // even when opening it failed.
    event.Skip();
}

} // namespace USB
} // namespace Brok
