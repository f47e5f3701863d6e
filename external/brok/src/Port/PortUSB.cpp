#include "brok/Port/PortUSB.h"

#include "brok/USB/Factory.h"
#include "brok/USB/StreamDuplex.h"
#include "brok/USB/USBMan.h"
#include "platform/SystemError.h"
#include "tarn/Protocol.h"

#include <cstdint>

namespace Brok {
namespace Port {

namespace {

constexpr const char* kAccessDeniedText = "Access denied";

wxString NarrowText(const std::string& text) {
    return wxString(text.c_str(), *wxConvCurrent);
}

} // namespace

CPortUSB::CPortUSB(USB::CFactory* factory, const USB::StreamFilter& filter, wxEvtHandler* window,
                   bool passive)
    : CEventHandlerEx(-1), m_factory(factory), m_filter(filter), m_passive(passive),
      m_retryTimer(this, kRetryTimerId) {
    SetTarget(window);
    Bind(USB::EVT_DEVICE_ADDED, &CPortUSB::OnFactoryEvent, this);
    Bind(USB::EVT_DEVICE_REMOVED, &CPortUSB::OnFactoryEvent, this);
    Bind(USB::EVT_DEVICE_ERROR, &CPortUSB::OnFactoryEvent, this);
    Bind(USB::EVT_DEVICE_BUSY, &CPortUSB::OnDeviceBusy, this);
    Bind(USB::EVT_STREAM_DATA, &CPortUSB::OnStreamData, this);
    Bind(USB::EVT_STREAM_WRITE_DONE, &CPortUSB::OnStreamWriteDone, this);
    Bind(USB::EVT_STREAM_EVENT_DATA, &CPortUSB::OnStreamEventData, this);
    Bind(USB::EVT_STREAM_ERROR, &CPortUSB::OnStreamError, this);
    Bind(USB::EVT_STREAM_OPENED, &CPortUSB::OnStreamOpened, this);
    Bind(USB::EVT_STREAM_CLOSED, &CPortUSB::OnStreamClosed, this);
    Bind(wxEVT_TIMER, &CPortUSB::Retry, this, kRetryTimerId);
    m_factory->PushHandler(this);
    try {
        RecreateStream();
    } catch (...) {
        // The destructor does not run when a constructor throws, so the factory's chain would keep
        // a pointer to a dead object without this removal.
        m_factory->RemoveHandler(this);
        throw;
    }
    if (IsConnected()) {
        TakeMaxMessageSize();
    }
}

CPortUSB::~CPortUSB() {
    // Protocols hear of the close while the stream still exists, and the port leaves the factory's
    // chain before its own members go.
    NotifyClose();
    m_factory->RemoveHandler(this);
    m_stream.reset();
    m_retryTimer.Stop();
}

int CPortUSB::RegisterProtocol(Tarn::Protocol::CProtocolBase* protocol) {
    const int slot = CPortUSBBase::RegisterProtocol(protocol);
    // A protocol that joins an already open connection gets its OnOpen here, since the stream's
    // opened event may have been handled before it registered.
    if (slot != Tarn::Port::kRegisterRejected && IsConnected() && !m_passive) {
        protocol->OnOpen();
    }
    return slot;
}

int CPortUSB::SendSync(Tarn::Protocol::CProtocolBase* protocol, const Tarn::CBitStreamO& message) {
    (void)protocol;
    const std::uint8_t* data = message.GetBuffer();
    const std::uint32_t size = message.GetPos() / 8;
    try {
        if (!m_stream) {
            throw USB::XUSBException(USB::kUSBWriteFailed, Platform::kErrorDeviceNotConnected);
        }
        const unsigned written = m_stream->WriteSync(data, size);
        TapSend(IFrameTap::kSyncSend, data, size, USB::USBResult(USB::kUSBSuccess, 0), written);
    } catch (const USB::XUSBException& e) {
        TapSend(IFrameTap::kSyncSend, data, size, e.GetResult(), 0);
        ReportWriteError(e.GetResult());
        return 1;
    }
    return 0;
}

int CPortUSB::Send(Tarn::Protocol::CProtocolBase* protocol, const Tarn::CBitStreamO& message, void* cookie) {
    (void)protocol;
    const std::uint8_t* data = message.GetBuffer();
    const std::uint32_t size = message.GetPos() / 8;
    try {
        if (!m_stream) {
            throw USB::XUSBException(USB::kUSBWriteFailed, Platform::kErrorDeviceNotConnected);
        }
        const int sequence = m_stream->WriteAsync(
            data, size, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(cookie)));
        // The completion is an event still to come on this thread, so the tap sees the send first.
        if (m_tap != nullptr) {
            m_tap->OnFrameSent(sequence, data, size);
        }
        return sequence;
    } catch (const USB::XUSBException& e) {
        TapSend(IFrameTap::kRefusedSend, data, size, e.GetResult(), 0);
        ReportWriteError(e.GetResult());
        return Tarn::Port::kSendFailed;
    }
}

void CPortUSB::TapSend(int sequence, const std::uint8_t* data, std::size_t size, const USB::USBResult& result,
                       std::uint64_t bytes) {
    if (m_tap != nullptr) {
        m_tap->OnFrameSent(sequence, data, size);
        m_tap->OnSendDone(sequence, result, bytes);
    }
}

std::string CPortUSB::GetPortErrorText(const Tarn::Port::PortError& error) const {
    return USB::GetResultText(ToUSBResult(error));
}

bool CPortUSB::IsConnected() const {
    return m_stream && m_stream->IsOpen();
}

const USB::DeviceInfo& CPortUSB::GetDeviceInfo() const {
    // The static empty record gives callers a valid reference even when there is no stream or no
    // device behind it.
    static const USB::DeviceInfo kNoDevice;
    const USB::DeviceInfo* info = m_stream ? m_stream->GetDeviceInfo() : nullptr;
    return info != nullptr ? *info : kNoDevice;
}

void CPortUSB::CloseDevice() {
    NotifyClose();
    if (m_stream) {
        m_stream->Close();
    }
}

void CPortUSB::RecreateStream() {
    // The old stream is destroyed before the factory looks for a device, so the two never exist
    // together. If CreateStream throws, or returns null for a passive port, m_stream stays empty.
    m_stream.reset();
    m_stream.reset(m_factory->CreateStream(m_filter, this, -1, m_passive));
}

void CPortUSB::TakeMaxMessageSize() {
    if (const USB::DeviceInfo* info = m_stream ? m_stream->GetDeviceInfo() : nullptr) {
        // Discovery refuses such devices; a size outside the bounds reaching here still sizes no buffer.
        m_maxMessageSize = USB::IsUsableFrameSize(info->maxMessageSize) ? info->maxMessageSize : 0;
    }
}

void CPortUSB::ReportWriteError(const USB::USBResult& result) {
    // A write that found the instrument already gone (a cable pulled, seen by the kernel before the
    // system announced the departure): the departure follows with the next rescan and closes the
    // protocols, which is the report. An error now would end an update with a write failure instead of
    // the lost contact.
    if (result.detail == Platform::kErrorDeviceNotConnected && IsConnected()) {
        return;
    }
    ReportUSBError(result);
}

void CPortUSB::ReportUSBError(const USB::USBResult& result) {
    NotifyError(ToPortError(result));
    PostPortEvent(EVT_PORT_ERROR, NarrowText(USB::GetResultText(result)), result);
}

void CPortUSB::PostPortEvent(wxEventType type, const wxString& text, const USB::USBResult& result) {
    CPortUSBEvent event(type, text, result);
    event.SetEventObject(this);
    PostEvent(event);
}

void CPortUSB::OnFactoryEvent(USB::CEvent& event) {
    // Skipping lets the event travel on to the next handler in the factory's chain.
    event.Skip();
}

void CPortUSB::OnDeviceBusy(USB::CEvent& event) {
    const int slot = event.GetSlot();
    // While connected, a busy report for another slot does not concern this port and is passed on.
    if (IsConnected() && slot != m_stream->GetSlot() && slot != USB::kNoSlot) {
        event.Skip();
        return;
    }
    if (m_ownBusyReports > 0 && slot == m_lastBusySlot) {
        // The retry's own attempt found the device still locked; that was its one retry.
        --m_ownBusyReports;
        return;
    }
    m_lastBusySlot = slot;
    if (m_passive) {
        CPortUSBEventEx denied(EVT_PORT_ACCESS_DENIED, kAccessDeniedText, m_lastBusySlot);
        denied.SetEventObject(this);
        PostEvent(denied);
        return;
    }
    if (m_stream) {
        m_stream->SetEnabled(false);
    }
    // The timer fires once, so each accepted busy report leads to a single call of Retry.
    m_retryTimer.StartOnce(kRetryDelayMs);
}

// Makes the one delayed attempt after a busy report: asks the manager to try the device again,
// rebuilds the stream, and either takes over the open connection or posts an access-denied event.
void CPortUSB::Retry(wxTimerEvent&) {
    if (m_passive || IsConnected()) {
        return;
    }
    // The device is tried as it is now: the other program may have let go since the busy report.
    USB::CUSBMan* manager = m_factory->GetManager();
    const bool released = manager->RetryBusyDevice(m_lastBusySlot);
    try {
        RecreateStream();
    } catch (const USB::XUSBException& e) {
        if (e.GetResult().code == USB::kUSBDeviceLocked) {
            return;
        }
        ReportUSBError(e.GetResult());
        return;
    }
    if (IsConnected()) {
        TakeMaxMessageSize();
        return;
    }
    // An open refused during this retry marked the device busy again and reported it once more.
    const USB::DeviceInfo* info = manager->GetDeviceInfo(m_lastBusySlot);
    // The repeated report is queued and arrives after this handler returns. Counting it here lets
    // OnDeviceBusy swallow it; otherwise it would start the timer again and the retries would
    // never end. For slot 2 the counter goes from 0 to 1 here and back to 0 on that report, and a
    // later report for slot 2 starts a fresh retry.
    if (released && info != nullptr && info->busy) {
        ++m_ownBusyReports;
    }
    CPortUSBEventEx denied(EVT_PORT_ACCESS_DENIED, kAccessDeniedText, m_lastBusySlot);
    denied.SetEventObject(this);
    PostEvent(denied);
}

void CPortUSB::OnStreamData(USB::CIOEvent& event) {
    if (m_tap != nullptr) {
        m_tap->OnFrameReceived(event.GetResult(), event.GetData(),
                               event.GetData() == nullptr ? 0 : static_cast<std::size_t>(event.GetSize()));
    }
    if (!event.GetResult().IsSuccess()) {
        ReportUSBError(event.GetResult());
        return;
    }
    const auto size = static_cast<std::uint32_t>(event.GetSize());
    Tarn::CBitStreamI frame(event.GetData(), event.GetData() == nullptr ? 0 : size * 8);
    const std::uint32_t rejected = Receive(frame);
    if (rejected != Tarn::Port::kErrNone) {
        const Tarn::Port::PortError error{rejected, 0};
        NotifyError(error);
        PostPortEvent(EVT_PORT_ERROR, NarrowText(GetErrorText(error)));
    }
}

void CPortUSB::OnStreamWriteDone(USB::CIOEvent& event) {
    if (m_tap != nullptr) {
        m_tap->OnSendDone(event.GetSequence(), event.GetResult(), event.GetSize());
    }
    if (!event.GetResult().IsSuccess()) {
        ReportWriteError(event.GetResult());
        return;
    }
    auto* protocol =
        reinterpret_cast<Tarn::Protocol::CProtocolBase*>(static_cast<std::uintptr_t>(event.GetCookie()));
    if (IsRegistered(protocol)) {
        protocol->OnSent(event.GetSequence());
    }
}

void CPortUSB::OnStreamEventData(USB::CIOEvent& event) {
    if (m_tap != nullptr) {
        m_tap->OnEventData(event.GetResult(), event.GetData(),
                           event.GetData() == nullptr ? 0 : static_cast<std::size_t>(event.GetSize()));
    }
    if (!event.GetResult().IsSuccess()) {
        ReportUSBError(event.GetResult());
    }
}

void CPortUSB::OnStreamError(USB::CResultEvent& event) {
    ReportUSBError(event.GetResult());
}

void CPortUSB::OnStreamOpened(USB::CEvent&) {
    m_retryTimer.Stop();
    // The size is taken before NotifyOpen so that protocols that start sending from their open
    // callback work with the new device's limit.
    TakeMaxMessageSize();
    NotifyOpen();
    const USB::DeviceInfo& info = GetDeviceInfo();
    PostPortEvent(EVT_PORT_CONNECTED, wxString(info.product));
}

void CPortUSB::OnStreamClosed(USB::CEvent&) {
    m_retryTimer.Stop();
    NotifyClose();
    PostPortEvent(EVT_PORT_DISCONNECTED, wxString());
}

} // namespace Port
} // namespace Brok
