#include "brok/USB/Events.h"

namespace Brok {
namespace USB {

wxDEFINE_EVENT(EVT_DEVICE_ADDED, CEvent);
wxDEFINE_EVENT(EVT_DEVICE_REMOVED, CEvent);
wxDEFINE_EVENT(EVT_DEVICE_BUSY, CEvent);
wxDEFINE_EVENT(EVT_DEVICE_ERROR, CResultEvent);

wxDEFINE_EVENT(EVT_STREAM_DATA, CIOEvent);
wxDEFINE_EVENT(EVT_STREAM_EVENT_DATA, CIOEvent);
wxDEFINE_EVENT(EVT_STREAM_WRITE_DONE, CIOEvent);
wxDEFINE_EVENT(EVT_STREAM_ERROR, CResultEvent);
wxDEFINE_EVENT(EVT_STREAM_OPENED, CEvent);
wxDEFINE_EVENT(EVT_STREAM_CLOSED, CEvent);

CEvent::CEvent(wxEventType type, int slot, void* source, const wxString& text)
    : wxEvent(-1, type), m_slot(slot), m_source(source), m_text(text.Clone()) {}

// The text is copied character by character so that no buffer is shared between the posting thread and
// the GUI thread.
CEvent::CEvent(const CEvent& other)
    : wxEvent(other), m_slot(other.m_slot), m_source(other.m_source), m_text(other.m_text.Clone()) {}

CResultEvent::CResultEvent(wxEventType type, int slot, void* source) : CEvent(type, slot, source) {}

CIOEvent::CIOEvent(wxEventType type, int slot, void* source) : CResultEvent(type, slot, source) {}

void CIOEvent::SetData(const std::uint8_t* bytes, std::uint64_t count) {
    m_data.clear();
    m_data.shrink_to_fit();
    if (bytes != nullptr && count != 0) {
        m_data.assign(bytes, bytes + count);
    }
    m_size = count;
}

} // namespace USB
} // namespace Brok
