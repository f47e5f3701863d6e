// Recorders for transport tests: a window that keeps every event the factory and the port send it, a
// stream callback that keeps every call, and a protocol that keeps every notification.
#pragma once

#include "brok/Port/PortUSB.h"
#include "brok/USB/Callbacks.h"
#include "brok/USB/Events.h"
#include "tarn/Protocol.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>
#include <wx/event.h>

namespace BrokTest {

struct RecordedEvent {
    wxEventType type = wxEVT_NULL;
    int slot = -1;
    std::string text;
};

// Stands for the main window: the end of the factory's handler chain and the target of the port.
class CRecordingWindow : public wxEvtHandler {
public:
    CRecordingWindow();
    const std::vector<RecordedEvent>& Events() const { return m_events; }
    std::size_t Count(wxEventType type) const;
    // The last event of the type; a default one when there is none.
    RecordedEvent Last(wxEventType type) const;
    void Clear() { m_events.clear(); }

private:
    void OnFactoryEvent(Brok::USB::CEvent& event);
    void OnPortEvent(Brok::Port::CPortUSBEvent& event);
    void OnAccessDenied(Brok::Port::CPortUSBEventEx& event);

    std::vector<RecordedEvent> m_events;
};

// A stream callback that records what the I/O threads tell it (any thread).
class CRecordingStream : public Brok::USB::IStreamCallback {
public:
    struct Call {
        enum Kind { EventData, Data, WriteDone, StreamError, DeviceGone } kind = Data;
        Brok::USB::USBResult result;
        std::vector<std::uint8_t> data;
        unsigned bytes = 0;
        std::uint64_t cookie = 0;
        int sequence = -1;
    };

    void OnEventData(const Brok::USB::USBResult& result, const std::uint8_t* data, unsigned size) override;
    void OnData(const Brok::USB::USBResult& result, const std::uint8_t* data, unsigned size) override;
    void OnWriteDone(const Brok::USB::USBResult& result, unsigned bytes, std::uint64_t cookie,
                     int sequence) override;
    void OnStreamError(const Brok::USB::USBResult& result) override;
    void OnDeviceGone() override;

    std::vector<Call> Calls() const;
    std::size_t Count(Call::Kind kind) const;

private:
    void Add(Call call);
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
};

// A protocol of a chosen number that records its notifications (GUI thread).
class CRecordingProtocol : public Tarn::Protocol::CProtocolBase {
public:
    CRecordingProtocol(Tarn::Port::CPortBase* port, int protocolId)
        : CProtocolBase(port, 0), m_id(protocolId) {}
    // Leaves the port, as every protocol does before it is destroyed.
    ~CRecordingProtocol() override { GetPort()->UnregisterProtocol(this); }

    void OnSent(int sequenceNumber) override { sent.push_back(sequenceNumber); }
    void OnReceive(Tarn::CBitStreamI& frame, const Tarn::Port::MsgHeader& header) override;
    void OnOpen() override { ++opens; }
    void OnClose() override { ++closes; }
    void OnError(const Tarn::Port::PortError& error) override { errors.push_back(error); }
    int GetProtocolId() const override { return m_id; }

    // Sends the whole frame through the port; returns what Send returned.
    int SendFrame(std::vector<std::uint8_t> frame);

    std::vector<int> sent;
    std::vector<Tarn::Port::MsgHeader> received;
    std::vector<Tarn::Port::PortError> errors;
    int opens = 0;
    int closes = 0;

private:
    int m_id;
};

} // namespace BrokTest
