// The events through which the USB transport reaches the GUI thread. Every class clones deeply, since a
// posted event is copied on the posting thread and processed on the GUI thread.
#pragma once

#include "brok/USB/USBResult.h"

#include <cstdint>
#include <vector>
#include <wx/event.h>
#include <wx/string.h>

namespace Brok {
namespace USB {

// An event about one slot, from the object that posted it (not owned), with a text.
class CEvent : public wxEvent {
public:
    explicit CEvent(wxEventType type = wxEVT_NULL, int slot = 255, void* source = nullptr,
                    const wxString& text = wxString());
    CEvent(const CEvent& other);
    wxEvent* Clone() const override { return new CEvent(*this); }

    int GetSlot() const { return m_slot; }
    void SetSlot(int slot) { m_slot = slot; }
    void* GetSource() const { return m_source; }
    const wxString& GetText() const { return m_text; }
    void SetText(const wxString& text) { m_text = text.Clone(); }

private:
    int m_slot;
    void* m_source;
    wxString m_text;
};

// An event with a result; kUSBUnknownResult until set.
class CResultEvent : public CEvent {
public:
    explicit CResultEvent(wxEventType type = wxEVT_NULL, int slot = 255, void* source = nullptr);
    wxEvent* Clone() const override { return new CResultEvent(*this); }

    const USBResult& GetResult() const { return m_result; }
    void SetResult(const USBResult& result) { m_result = result; }

private:
    USBResult m_result;
};

// A transfer: a copy of its bytes, their count, and for a write its cookie and sequence number.
class CIOEvent : public CResultEvent {
public:
    explicit CIOEvent(wxEventType type = wxEVT_NULL, int slot = 255, void* source = nullptr);
    wxEvent* Clone() const override { return new CIOEvent(*this); }

    const std::uint8_t* GetData() const { return m_data.empty() ? nullptr : m_data.data(); }
    std::uint64_t GetSize() const { return m_size; }
    // Frees any previous data and copies count bytes (none when bytes is null or count 0); the count is
    // stored either way.
    void SetData(const std::uint8_t* bytes, std::uint64_t count);
    // The count alone (a write's byte count), without data.
    void SetSize(std::uint64_t count) { m_size = count; }
    std::uint64_t GetCookie() const { return m_cookie; }
    void SetCookie(std::uint64_t cookie) { m_cookie = cookie; }
    int GetSequence() const { return m_sequence; }
    void SetSequence(int sequence) { m_sequence = sequence; }

private:
    std::vector<std::uint8_t> m_data;
    std::uint64_t m_size = 0;
    std::uint64_t m_cookie = 0;
    int m_sequence = -1;
};

// The factory's events (CEvent; an error also carries its result; slot 255 for manager errors).
wxDECLARE_EVENT(EVT_DEVICE_ADDED, CEvent);
wxDECLARE_EVENT(EVT_DEVICE_REMOVED, CEvent);
wxDECLARE_EVENT(EVT_DEVICE_BUSY, CEvent);
wxDECLARE_EVENT(EVT_DEVICE_ERROR, CResultEvent);

// A stream's events, to its user.
wxDECLARE_EVENT(EVT_STREAM_DATA, CIOEvent);
wxDECLARE_EVENT(EVT_STREAM_EVENT_DATA, CIOEvent);
wxDECLARE_EVENT(EVT_STREAM_WRITE_DONE, CIOEvent);
wxDECLARE_EVENT(EVT_STREAM_ERROR, CResultEvent);
wxDECLARE_EVENT(EVT_STREAM_OPENED, CEvent);
wxDECLARE_EVENT(EVT_STREAM_CLOSED, CEvent);

} // namespace USB
} // namespace Brok
