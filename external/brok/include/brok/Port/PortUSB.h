// The USB port: the message layer's port over one USB device. Protocols register on it, send through it
// and receive from it; it holds one duplex stream for the instrument it serves, turns the stream's events
// into received frames and protocol notifications on the GUI thread, maps USB failures to port errors,
// and tells its window about connection, disconnection, errors and a device locked by another program.
#pragma once

#include "brok/EventHandlerEx.h"
#include "brok/USB/DeviceInfo.h"
#include "brok/USB/Events.h"
#include "brok/USB/USBResult.h"
#include "tarn/Port.h"

#include <cstdint>
#include <memory>
#include <string>
#include <wx/event.h>
#include <wx/timer.h>

namespace Brok {
namespace USB {
class CFactory;
class CStreamDuplex;
} // namespace USB

namespace Port {

// An event of the port, with a text, and for an error of the transport its result.
class CPortUSBEvent : public wxEvent {
public:
    explicit CPortUSBEvent(wxEventType type = wxEVT_NULL, const wxString& text = wxString(),
                           const USB::USBResult& result = USB::USBResult());
    CPortUSBEvent(const CPortUSBEvent& other);
    wxEvent* Clone() const override { return new CPortUSBEvent(*this); }
    const wxString& GetText() const { return m_text; }
    // kUSBUnknownResult for an event that is not a transport's error (a frame the message layer refused).
    const USB::USBResult& GetResult() const { return m_result; }

private:
    wxString m_text;
    USB::USBResult m_result;
};

// An event of the port that names a device slot.
class CPortUSBEventEx : public CPortUSBEvent {
public:
    explicit CPortUSBEventEx(wxEventType type = wxEVT_NULL, const wxString& text = wxString(), int slot = -1);
    wxEvent* Clone() const override { return new CPortUSBEventEx(*this); }
    int GetSlot() const { return m_slot; }

private:
    int m_slot;
};

// Text: the device's product string.
wxDECLARE_EVENT(EVT_PORT_CONNECTED, CPortUSBEvent);
// Empty text.
wxDECLARE_EVENT(EVT_PORT_DISCONNECTED, CPortUSBEvent);
// Text: the error's text; result: the transport's, when it is one.
wxDECLARE_EVENT(EVT_PORT_ERROR, CPortUSBEvent);
// Text "Access denied"; slot: the last busy slot.
wxDECLARE_EVENT(EVT_PORT_ACCESS_DENIED, CPortUSBEventEx);

constexpr int kRetryTimerId = 22222;
// A locked device is tried once more after this long.
constexpr int kRetryDelayMs = 500;
// Port error codes of USB results: code + kUSBPortErrorOffset for USB codes 1 ... 32, kUnknownPortError
// for any other.
constexpr std::uint32_t kUSBPortErrorOffset = 12;
constexpr std::uint32_t kLastMappedUSBCode = 32;
constexpr std::uint32_t kUnknownPortError = 45;

// The port error of a USB result, and the USB result behind a port error (Tarn::Port::PortError).
Tarn::Port::PortError ToPortError(const USB::USBResult& result);
USB::USBResult ToUSBResult(const Tarn::Port::PortError& error);

// What crosses the port's pipes, for a capture: every frame handed to the transport and its end, every
// frame received and every packet of the event channel, each with the transport's result. Called on the
// GUI thread, after the transport took or gave the bytes; a tap only looks.
class IFrameTap {
public:
    // The sequence numbers of a synchronous send and of a send the transport refused at once.
    static constexpr int kSyncSend = -2;
    static constexpr int kRefusedSend = -1;

    virtual ~IFrameTap() = default;
    virtual void OnFrameSent(int sequence, const std::uint8_t* data, std::size_t size) = 0;
    virtual void OnSendDone(int sequence, const USB::USBResult& result, std::uint64_t bytes) = 0;
    virtual void OnFrameReceived(const USB::USBResult& result, const std::uint8_t* data,
                                 std::size_t size) = 0;
    virtual void OnEventData(const USB::USBResult& result, const std::uint8_t* data, std::size_t size) = 0;
};

// Events go to the window with id -1 and the port as event object. GUI thread only.
class CPortUSB : public CEventHandlerEx, public Tarn::Port::CPortUSBBase {
public:
    // Serves the devices that pass filter; a passive port never opens a device itself. Pushes itself on
    // the factory's handler chain and makes its stream (which opens a free matching device at once, or
    // waits for one). XUSBException from making the stream is passed on.
    CPortUSB(USB::CFactory* factory, const USB::StreamFilter& filter, wxEvtHandler* window, bool passive);
    ~CPortUSB() override;

    int RegisterProtocol(Tarn::Protocol::CProtocolBase* protocol) override;
    int SendSync(Tarn::Protocol::CProtocolBase* protocol, const Tarn::CBitStreamO& message) override;
    int Send(Tarn::Protocol::CProtocolBase* protocol, const Tarn::CBitStreamO& message,
             void* cookie) override;
    std::uint32_t GetMaxMessageSize() const override { return m_maxMessageSize; }
    std::string GetPortErrorText(const Tarn::Port::PortError& error) const override;

    // The tap that sees every frame from now on (not owned; nullptr for none).
    void SetFrameTap(IFrameTap* tap) { m_tap = tap; }

    bool IsConnected() const;
    // The device's description; one with all defaults when there is none.
    const USB::DeviceInfo& GetDeviceInfo() const;
    // Tells the protocols the device is closed, then closes it; the stream keeps its slot.
    void CloseDevice();
    // A device found locked is to be tried once more: until then it may still open, or be refused.
    bool IsRetryPending() const { return m_retryTimer.IsRunning(); }

    // For tests.
    USB::CStreamDuplex* GetStream() const { return m_stream.get(); }
    wxTimer& GetRetryTimer() { return m_retryTimer; }
    int GetLastBusySlot() const { return m_lastBusySlot; }

private:
    void RecreateStream();
    void ReportUSBError(const USB::USBResult& result);
    // A failed write: reported unless it found the instrument gone before its departure was announced.
    void ReportWriteError(const USB::USBResult& result);
    // A send and its end at once, for sends that end before they return.
    void TapSend(int sequence, const std::uint8_t* data, std::size_t size, const USB::USBResult& result,
                 std::uint64_t bytes);
    void PostPortEvent(wxEventType type, const wxString& text,
                       const USB::USBResult& result = USB::USBResult());
    void TakeMaxMessageSize();

    void OnFactoryEvent(USB::CEvent& event);
    void OnDeviceBusy(USB::CEvent& event);
    void OnStreamData(USB::CIOEvent& event);
    void OnStreamWriteDone(USB::CIOEvent& event);
    void OnStreamEventData(USB::CIOEvent& event);
    void OnStreamError(USB::CResultEvent& event);
    void OnStreamOpened(USB::CEvent& event);
    void OnStreamClosed(USB::CEvent& event);
    void Retry(wxTimerEvent& event);

    USB::CFactory* m_factory;
    std::unique_ptr<USB::CStreamDuplex> m_stream;
    USB::StreamFilter m_filter;
    std::uint32_t m_maxMessageSize = 0;
    bool m_passive;
    wxTimer m_retryTimer;
    int m_lastBusySlot = -1;
    // Busy reports still to come that a retry's own refused open made; they start no further retry.
    int m_ownBusyReports = 0;
    IFrameTap* m_tap = nullptr;
};

} // namespace Port
} // namespace Brok
