/*
 * Turns what the transport code reports into lists a test can read afterwards. The window's
 * handlers reduce each bound wx event to a RecordedEvent and append it in order of arrival; Count
 * and Last search that list, which has no lock and so belongs to the thread that dispatches the
 * events. The stream's callbacks may come from any thread, so each fills a Call of its own and
 * passes it to Add, which takes the mutex that the readers take too. The protocol keeps the
 * headers it receives and can push a ready-made frame through its port.
 */
#include "Recorders.h"

namespace BrokTest {

CRecordingWindow::CRecordingWindow() {
    // Naming the element type turns each event constant into a plain wxEventType, so one loop can
    // bind them all to the same handler.
    for (const wxEventType type :
         std::initializer_list<wxEventType>{Brok::USB::EVT_DEVICE_ADDED, Brok::USB::EVT_DEVICE_REMOVED,
                                            Brok::USB::EVT_DEVICE_BUSY, Brok::USB::EVT_DEVICE_ERROR}) {
        // Bind learns the event class from the tag, so the plain number is wrapped again; the
        // class named here must be the one the handler takes.
        Bind(wxEventTypeTag<Brok::USB::CEvent>(type), &CRecordingWindow::OnFactoryEvent, this);
    }
    for (wxEventType type :
         {Brok::Port::EVT_PORT_CONNECTED, Brok::Port::EVT_PORT_DISCONNECTED, Brok::Port::EVT_PORT_ERROR}) {
        Bind(wxEventTypeTag<Brok::Port::CPortUSBEvent>(type), &CRecordingWindow::OnPortEvent, this);
    }
    Bind(Brok::Port::EVT_PORT_ACCESS_DENIED, &CRecordingWindow::OnAccessDenied, this);
}

std::size_t CRecordingWindow::Count(wxEventType type) const {
    std::size_t count = 0;
    for (const RecordedEvent& event : m_events) {
        count += event.type == type ? 1 : 0;
    }
    return count;
}

RecordedEvent CRecordingWindow::Last(wxEventType type) const {
    // The search runs from the back, so the newest of several events of the type is returned.
    for (auto it = m_events.rbegin(); it != m_events.rend(); ++it) {
        if (it->type == type) {
            return *it;
        }
    }
    return RecordedEvent();
}

void CRecordingWindow::OnFactoryEvent(Brok::USB::CEvent& event) {
    m_events.push_back(RecordedEvent{event.GetEventType(), event.GetSlot(), event.GetText().ToStdString()});
}

void CRecordingWindow::OnPortEvent(Brok::Port::CPortUSBEvent& event) {
    // No slot is read from this event class, so the entry carries -1, the same value as a default
    // RecordedEvent.
    m_events.push_back(RecordedEvent{event.GetEventType(), -1, event.GetText().ToStdString()});
}

void CRecordingWindow::OnAccessDenied(Brok::Port::CPortUSBEventEx& event) {
    m_events.push_back(RecordedEvent{event.GetEventType(), event.GetSlot(), event.GetText().ToStdString()});
}

void CRecordingStream::Add(Call call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(std::move(call));
}

void CRecordingStream::OnEventData(const Brok::USB::USBResult& result, const std::uint8_t* data,
                                   unsigned size) {
    Call call;
    call.kind = Call::EventData;
    call.result = result;
    // A null pointer leaves the data empty while bytes still takes the size reported, so a test
    // can see both.
    if (data != nullptr) {
        call.data.assign(data, data + size);
    }
    call.bytes = size;
    Add(std::move(call));
}

void CRecordingStream::OnData(const Brok::USB::USBResult& result, const std::uint8_t* data, unsigned size) {
    Call call;
    call.kind = Call::Data;
    call.result = result;
    if (data != nullptr) {
        call.data.assign(data, data + size);
    }
    call.bytes = size;
    Add(std::move(call));
}

void CRecordingStream::OnWriteDone(const Brok::USB::USBResult& result, unsigned bytes, std::uint64_t cookie,
                                   int sequence) {
    Call call;
    call.kind = Call::WriteDone;
    call.result = result;
    call.bytes = bytes;
    call.cookie = cookie;
    call.sequence = sequence;
    Add(std::move(call));
}

void CRecordingStream::OnStreamError(const Brok::USB::USBResult& result) {
    Call call;
    call.kind = Call::StreamError;
    call.result = result;
    Add(std::move(call));
}

void CRecordingStream::OnDeviceGone() {
    Call call;
    call.kind = Call::DeviceGone;
    Add(std::move(call));
}

// Returns a copy made under the lock, since a reference would be read while other threads append.
std::vector<CRecordingStream::Call> CRecordingStream::Calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

std::size_t CRecordingStream::Count(Call::Kind kind) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t count = 0;
    for (const Call& call : m_calls) {
        count += call.kind == kind ? 1 : 0;
    }
    return count;
}

void CRecordingProtocol::OnReceive(Tarn::CBitStreamI& frame, const Tarn::Port::MsgHeader& header) {
    (void)frame;
    received.push_back(header);
}

int CRecordingProtocol::SendFrame(std::vector<std::uint8_t> frame) {
    // Size and position count bits: a 20 byte frame gives 160 for both. The position goes to the
    // end because the bytes are already in place and none are written through the stream.
    Tarn::CBitStreamO stream(frame.data(), static_cast<std::uint32_t>(frame.size() * 8));
    stream.SetPos(static_cast<std::uint32_t>(frame.size() * 8));
    return Send(stream);
}

} // namespace BrokTest
